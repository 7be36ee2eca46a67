#include "testing/tools/sdk-host-measure.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <deque>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "measurement/database/DAVDatabase.h"
#include "measurement/engine/DAVConditionalUserPropertyController.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/foundation/DAVEvent.h"
#include "measurement/interface/ZOROzaredide.h"
#include "measurement/reporters/DAVAdExposureReporter.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBMeasurementBatch.h"
#include "measurement/wire/DAVPBMeasurementBundle.h"
#include "nano/NANOAccessors.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/storekit/SKPaymentQueue.h"
#include "platform/storekit/SKProductsRequest.h"
#include "platform/uikit/UIApplication.h"
#include "platform/utilities/DUROzozure.h"
#include "testing/tools/sdk-host-screens.h"

namespace sdk_host {
namespace {

using foundation::Value;

constexpr const char kMeasureCommands[] =
    "commands: event NAME [KEY=VALUE ...] | events COUNT NAME | property NAME [VALUE] | wait SECONDS | sync | "
    "stored MARK | advance SECONDS | bundle | cup NAME VALUE TRIGGER TIMEOUT TTL TRIGGERED TIMEDOUT EXPIRED | "
    "cup-clear NAME [EVENT] | activate | show CLASS | screen NAME CLASS | open URL | ad-begin ID | ad-end ID | "
    "product ID PRICE CURRENCY [TITLE] | purchase ID QUANTITY TRANSACTION [ORIGINAL] | reset | background | "
    "foreground | report-commits | help";

// Standard input, read on a thread of its own; lines wait here for the main thread.
struct Input {
    dispatch::Mutex mutex;
    std::deque<std::string> lines GUARDED_BY(mutex);
    bool ended GUARDED_BY(mutex) = false;
};

class MeasureHost {
public:
    MeasureHost(std::shared_ptr<foundation::VirtualClock> clock, std::shared_ptr<Input> input, double hangSeconds)
        : clock_(std::move(clock)), input_(std::move(input)), hangSeconds_(hangSeconds) {}

    int run();

private:
    bool pumpUntil(const std::function<bool()>& done, std::optional<double> realSeconds);
    bool waitForEngine();
    void sync();
    std::optional<std::string> nextLine();
    // False for a line it cannot read.
    bool runCommand(const std::string& line);
    void reportCommits();
    void finish();

    const std::shared_ptr<foundation::VirtualClock> clock_;
    const std::shared_ptr<Input> input_;
    const double hangSeconds_;  // how long the set-up or a step of sync may take
    std::shared_ptr<DAVMeasurement> engine_;
};

// One word of a command line: its text with the quotes taken out, where its first unquoted
// "=" stands, and whether any of it was quoted.
struct Word {
    std::string text;
    size_t equals = std::string::npos;
    bool quoted = false;
};

// The words of a line; nothing when a quote is left open.
std::optional<std::vector<Word>> splitWords(const std::string& line) {
    std::vector<Word> words;
    Word current;
    bool inWord = false, inQuotes = false;
    for (char c : line) {
        if (inQuotes) {
            if (c == '"') {
                inQuotes = false;
            } else {
                current.text += c;
            }
        } else if (c == '"') {
            inQuotes = inWord = current.quoted = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord) words.push_back(std::exchange(current, Word()));
            inWord = false;
        } else {
            if (c == '=' && current.equals == std::string::npos) current.equals = current.text.size();
            current.text += c;
            inWord = true;
        }
    }
    if (inQuotes) return std::nullopt;
    if (inWord) words.push_back(std::move(current));
    return words;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, then digits with at most one "."; `dots` tells how many it has.
bool isDecimalText(const std::string& text, int* dots) {
    size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    bool digits = false;
    *dots = 0;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] == '.') {
            ++*dots;
        } else if (isDigit(text[i])) {
            digits = true;
        } else {
            return false;
        }
    }
    return digits && *dots <= 1;
}

// An integer, a double or text, as the command's VALUE reads; nothing for an integer
// beyond 64 bits.
std::optional<Value> typedValue(const std::string& text, bool quoted) {
    int dots = 0;
    if (quoted || !isDecimalText(text, &dots)) return Value(text);
    if (dots == 1) return Value(std::strtod(text.c_str(), nullptr));
    int64_t integer = 0;
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    auto [end, error] = std::from_chars(begin, text.data() + text.size(), integer);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return Value(integer);
}

// A count or a number of seconds: non-negative, nothing else in the word.
std::optional<double> nonNegativeNumber(const Word& word) {
    int dots = 0;
    if (word.quoted || !isDecimalText(word.text, &dots) || word.text[0] == '-') return std::nullopt;
    return std::strtod(word.text.c_str(), nullptr);
}

// An event of origin "app" made now, as a conditional user property keeps it; null for "-"
// or a name the event refuses.
std::shared_ptr<DAVEvent> propertyEvent(const std::string& name) {
    if (name == "-") return nullptr;
    return DAVEvent::initWithOrigin(Value("app"), true, Value(name), foundation::Clock::current()->now(), 0, {});
}

// The `cup` command's property from its words after the command; null when they do not make one.
std::shared_ptr<DAVConditionalUserProperty> conditionalUserProperty(const std::vector<Word>& words) {
    if (words.size() != 9) return nullptr;
    auto value = typedValue(words[2].text, words[2].quoted);
    auto timeout = nonNegativeNumber(words[4]);
    auto timeToLive = nonNegativeNumber(words[5]);
    if (!value || !timeout || !timeToLive) return nullptr;
    auto property = std::make_shared<DAVConditionalUserProperty>();
    property->setName(words[1].text);
    property->setOrigin("app");
    property->setValue(DAVValue::valueFromObject(*value));
    property->setTriggerEventName(words[3].text == "-" ? "" : words[3].text);
    property->setTriggerTimeout(*timeout);
    property->setTimeToLive(*timeToLive);
    property->setTriggeredEvent(propertyEvent(words[6].text));
    property->setTimedOutEvent(propertyEvent(words[7].text));
    property->setExpiredEvent(propertyEvent(words[8].text));
    return property;
}

// The `product` command: the store sells the product from then on; NO when the words do not make one.
bool addProduct(const std::vector<Word>& words) {
    if (words.size() != 4 && words.size() != 5) return false;
    auto product = std::make_shared<storekit::SKProduct>();
    product->productIdentifier = words[1].text;
    product->price = foundation::DecimalNumber::fromString(words[2].text);
    const std::string& currency = words[3].text;
    if (product->price->isNaN() || currency.size() != 3) return false;
    product->priceLocale = foundation::Locale("en_US@currency=" + currency);
    if (words.size() == 5) product->localizedTitle = words[4].text;
    storekit::SKProductCatalogue::shared().addProduct(product);
    return true;
}

// The `purchase` command: one purchased transaction through the default payment queue.
bool purchase(const std::vector<Word>& words) {
    if (words.size() != 4 && words.size() != 5) return false;
    auto quantity = nonNegativeNumber(words[2]);
    if (!quantity || *quantity != long(*quantity)) return false;
    auto transaction = std::make_shared<storekit::SKPaymentTransaction>();
    transaction->transactionState = storekit::SKPaymentTransactionState::Purchased;
    transaction->payment = {words[1].text, long(*quantity)};
    transaction->transactionIdentifier = words[3].text;
    if (words.size() == 5) {
        auto original = std::make_shared<storekit::SKPaymentTransaction>();
        original->transactionIdentifier = words[4].text;
        transaction->originalTransaction = original;
    }
    transaction->transactionDate = foundation::Date(foundation::Clock::current()->now());
    storekit::SKPaymentQueue::defaultQueue()->updateTransactions({transaction});
    return true;
}

// The messages of a repeated message field.
std::vector<NANOMessage> messagesOf(const NANOMessage& message, int32_t field, const NANOMessageClass& elementClass) {
    std::vector<NANOMessage> elements;
    for (const auto& value : NANOGetArray(message, field, &elementClass).value_or(foundation::Array{})) {
        elements.push_back(NANOMessageFromValue(value));
    }
    return elements;
}

// Prints each finished request to the measurement service, as the header says.
void printMeasurementRequests() {
    static std::atomic<int> fetches{0}, uploads{0};
    utilities::DUROzozure::setRequestObserver([](const utilities::DUROzozureFinishedRequest& request) {
        // The network object serves other libraries too (the diagnostics log upload).
        if (!request.url.starts_with(DAVMeasurementServiceURL() + "/")) return;
        std::ostringstream line;
        const bool upload = request.method == "POST";
        line << (upload ? "upload " : "config ") << ++(upload ? uploads : fetches) << ": ";
        if (request.error) {  // also a reply whose status came but not all of its body
            line << "error " << request.error->domain << " " << request.error->code;
        } else {
            line << request.statusCode;
        }
        if (upload) {
            auto batch = DAVPBMeasurementBatch::initWithBuffer(request.payload.value_or(foundation::Data{}));
            const auto bundles =
                batch ? messagesOf(batch, DAVPBMeasurementBatch::bundles, DAVPBMeasurementBundle::messageClass())
                      : std::vector<NANOMessage>{};
            std::ostringstream names;
            size_t events = 0;
            for (size_t index = 0; index < bundles.size(); ++index) {
                names << "  bundle " << index + 1 << ":";
                for (const auto& event :
                     messagesOf(bundles[index], DAVPBMeasurementBundle::events, DAVPBEvent::messageClass())) {
                    names << " " << NANOGetString(event, DAVPBEvent::name).value_or("(none)");
                    ++events;
                }
                names << "\n";
            }
            line << " bundles " << bundles.size() << " events " << events << "\n" << names.str();
        } else {
            line << "\n";
        }
        std::cout << line.str() << std::flush;
    });
}

// ---- The host ----

// Runs the main loop until `done` holds or the real seconds have passed. A virtual clock
// never moves here: the loop only lets the process settle.
bool MeasureHost::pumpUntil(const std::function<bool()>& done, std::optional<double> realSeconds) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double left = realSeconds ? *realSeconds - elapsed : 1.0;
        if (foundation::RunLoop::main().runUntil(done, clock_ ? 0.0 : std::clamp(left, 0.0, 0.05))) return true;
        if (left <= 0) return false;
        if (clock_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool MeasureHost::waitForEngine() {
    if (!pumpUntil([] { return DAVMeasurement::hasSharedInstance(); }, hangSeconds_)) return false;
    engine_ = DAVMeasurement::sharedInstance();
    // The enable switch and the set-up are the first work on the worker queue.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    engine_->scheduler()->scheduleOnWorkerQueueBlockID("sdk-host", [reached] { *reached = true; });
    return pumpUntil([&] { return reached->load(); }, hangSeconds_) && engine_->isEnabled() && engine_->database();
}

// Rounds of a mark through the gate (it runs on "DAVAnalyticsQueue" behind everything
// queued there) and then one on the worker queue, until nothing is left in flight after a
// round: work that one queue hands to another is caught by the next round. Between rounds
// it waits for what is in flight (a request, say) to end, however long a loaded machine
// takes; only a hang reaches the limit.
void MeasureHost::sync() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(hangSeconds_);
    auto left = [&] { return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count(); };
    for (int round = 0;; ++round) {
        auto gateDone = std::make_shared<std::atomic<bool>>(false);
        ZOROzaredide::queueOperationWithBlock([gateDone] { *gateDone = true; });
        (void)pumpUntil([&] { return gateDone->load(); }, left());
        auto workerDone = std::make_shared<std::atomic<bool>>(false);
        engine_->scheduler()->scheduleOnWorkerQueueBlockID("sdk-host", [workerDone] { *workerDone = true; });
        (void)pumpUntil([&] { return workerDone->load(); }, left());
        if (round > 0 && dispatch::isQuiescent()) return;
        if (!pumpUntil([] { return dispatch::isQuiescent(); }, left())) {
            std::cerr << "sdk-host: sync gave up after " << hangSeconds_ << " s with work still in flight" << std::endl;
            return;
        }
    }
}

std::optional<std::string> MeasureHost::nextLine() {
    auto available = [this] {
        dispatch::MutexLock lock(input_->mutex);
        return !input_->lines.empty() || input_->ended;
    };
    (void)pumpUntil(available, std::nullopt);
    dispatch::MutexLock lock(input_->mutex);
    if (input_->lines.empty()) return std::nullopt;
    std::string line = std::move(input_->lines.front());
    input_->lines.pop_front();
    return line;
}

bool MeasureHost::runCommand(const std::string& line) {
    auto words = splitWords(line);
    if (!words) return false;
    if (words->empty()) return true;
    const std::string command = words->front().text;
    const size_t count = words->size();
    if (command == "event" && count >= 2) {
        foundation::Dictionary parameters;
        for (size_t i = 2; i < count; ++i) {
            const Word& pair = (*words)[i];
            if (pair.equals == std::string::npos || pair.equals == 0) return false;
            auto value = typedValue(pair.text.substr(pair.equals + 1), pair.quoted);
            if (!value) return false;
            parameters[pair.text.substr(0, pair.equals)] = *value;
        }
        ZOROzaredide::logEventWithName((*words)[1].text, parameters);
    } else if (command == "events" && count == 3) {
        auto events = nonNegativeNumber((*words)[1]);
        if (!events || *events != int64_t(*events)) return false;
        for (int64_t n = 0; n < int64_t(*events); ++n)
            ZOROzaredide::logEventWithName((*words)[2].text, {{"n", Value(n)}});
    } else if (command == "property" && (count == 2 || count == 3)) {
        ZOROzaredide::setUserPropertyString(count == 3 ? Value((*words)[2].text) : Value(), (*words)[1].text);
    } else if (command == "wait" && count == 2) {
        auto seconds = nonNegativeNumber((*words)[1]);
        if (!seconds) return false;
        (void)pumpUntil([] { return false; }, *seconds);
    } else if (command == "advance" && count == 2 && clock_) {
        auto seconds = nonNegativeNumber((*words)[1]);
        if (!seconds) return false;
        foundation::RunLoop::main().runFor(*seconds);
        sync();
    } else if (command == "cup") {
        auto property = conditionalUserProperty(*words);
        if (!property) return false;
        DAVConditionalUserPropertyController::sharedInstance()->setConditionalUserProperty(property, property->name());
    } else if (command == "cup-clear" && (count == 2 || count == 3)) {
        DAVConditionalUserPropertyController::sharedInstance()->clearConditionalUserPropertyWithClearEvent(
            count == 3 ? propertyEvent((*words)[2].text) : nullptr, (*words)[1].text);
    } else if (command == "activate" && count == 1) {
        activateApplication();
    } else if (command == "show" && count == 2) {
        if (!showViewController((*words)[1].text)) return false;
    } else if (command == "screen" && count == 3) {
        setScreen((*words)[1].text, (*words)[2].text);
    } else if (command == "open" && count == 2) {
        if (!openURLInApp((*words)[1].text)) return false;
    } else if (command == "ad-begin" && count == 2) {
        DAVAdExposureReporter::sharedInstance()->beginAdUnitExposure((*words)[1].text);
    } else if (command == "ad-end" && count == 2) {
        DAVAdExposureReporter::sharedInstance()->endAdUnitExposure((*words)[1].text);
    } else if (command == "product") {
        return addProduct(*words);
    } else if (command == "purchase") {
        return purchase(*words);
    } else if (command == "reset" && count == 1) {
        ZOROzaredide::resetAnalyticsData();
    } else if (command == "background" && count == 1) {
        uikit::UIApplication::sharedApplication()->enterBackground();
    } else if (command == "foreground" && count == 1) {
        uikit::UIApplication::sharedApplication()->enterForeground();
    } else if (command == "sync" && count == 1) {
        sync();
    } else if (command == "report-commits" && count == 1) {
        reportCommits();
    } else if (command == "help" && count == 1) {
        std::cout << kMeasureCommands << std::endl;
    } else if (command == "stored" && count == 2) {
        sync();
        std::cout << "stored " << (*words)[1].text << std::endl;
    } else if (command == "bundle" && count == 1) {
        sync();
        int bundled = 0;
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("sdk-host", [&] {
            while (engine_->bundleRawEvents()) ++bundled;
        });
        std::cout << "bundled " << bundled << std::endl;
    } else {
        return false;
    }
    return true;
}

void MeasureHost::reportCommits() {
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("sdk-host", [&] {
        auto database = engine_->database();
        if (!database || !database->sqliteStore()) return;
        // One write a line, from the thread that commits, so a line never mixes with another.
        sqlite3_commit_hook(
            database->sqliteStore()->sqliteHandle(),
            [](void*) {
                static constexpr char kLine[] = "commit\n";
                (void)!::write(STDOUT_FILENO, kLine, sizeof kLine - 1);
                return 0;
            },
            nullptr);
    });
}

void MeasureHost::finish() {
    sync();
    DAVPersistedConfig::sharedInstance()->synchronizeToDisk();
}

int MeasureHost::run() {
    if (!waitForEngine()) {
        std::cout << "no measurement set-up" << std::endl;
        return 3;
    }
    std::cout << "measurement set up" << std::endl;
    while (auto line = nextLine()) {
        if (!runCommand(*line)) {
            std::cout << "cannot read: " << *line << std::endl;
            finish();
            return 4;
        }
    }
    finish();
    std::cout << "done" << std::endl;
    return 0;
}

}  // namespace

int runMeasurement(const std::shared_ptr<foundation::VirtualClock>& virtualClock, double hangSeconds) {
    printMeasurementRequests();
    auto input = std::make_shared<Input>();
    std::thread([input] {
        for (std::string line; std::getline(std::cin, line);) {
            dispatch::MutexLock lock(input->mutex);
            input->lines.push_back(std::move(line));
        }
        dispatch::MutexLock lock(input->mutex);
        input->ended = true;
    }).detach();
    return MeasureHost(virtualClock, input, hangSeconds).run();
}

}  // namespace sdk_host
