#include "testing/tools/sdk-host-measure.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVIntakePositionTable.h"
#include "measurement/engine/DAVConditionalUserPropertyController.h"
#include "measurement/engine/DAVIntakeLog.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/engine/DAVWipeout.h"
#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVMonitor.h"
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
#include "platform/foundation/ScopedOverride.h"
#include "platform/storekit/SKPaymentQueue.h"
#include "platform/storekit/SKProductsRequest.h"
#include "platform/uikit/UIApplication.h"
#include "platform/utilities/DUROzozure.h"
#include "testing/tools/sdk-host-screens.h"

namespace sdk_host {
namespace {

using foundation::Value;

// What the engine's reports said of its commits (watchCommits): set on the reporting thread,
// read and cleared by a `stored` mark on the main thread.
struct CommitReports {
    // A commit, its begin or the position of a run did not happen: what it held is owed, in the
    // intake log, until a later try stores it. Cleared by the first mark that finds it stored.
    std::atomic<bool> failed{false};
    // Calls the intake log did not take went with a failed commit: lost. Cleared by the next mark.
    std::atomic<bool> lostInMemory{false};
};
CommitReports& commitReports() {
    static CommitReports* const reports = new CommitReports;
    return *reports;
}
// The codes that say so: a run's position not written (so it rolled back), a transaction or a
// group that found the database not open, did not begin or did not end; and the calls held in
// memory only that such a commit took with it.
constexpr int64_t kCommitFailureCodes[] = {23204, 34007, 34008, 34012, 34013, 34014};
constexpr int64_t kCallsLostInMemoryCode = 23210;

// Standard input, read on a thread of its own; lines wait here for the main thread.
struct Input {
    dispatch::Mutex mutex;
    std::deque<std::string> lines GUARDED_BY(mutex);
    bool ended GUARDED_BY(mutex) = false;
};

class MeasureHost {
public:
    MeasureHost(std::shared_ptr<foundation::VirtualClock> clock, std::shared_ptr<Input> input, double hangSeconds,
                bool waitsForSetUp)
        : clock_(std::move(clock)), input_(std::move(input)), hangSeconds_(hangSeconds), waitsForSetUp_(waitsForSetUp) {
    }

    int run();

private:
    bool pumpUntil(const std::function<bool()>& done, std::optional<double> realSeconds);
    enum class Start { setUp, collectionOff, failed };
    bool waitForInstance();
    Start waitForSetUp();
    // Says what the set-up came to; the status to end with where it failed.
    std::optional<int> sayHowSetUpEnded();
    void sync();
    std::optional<std::string> nextLine();
    // Why it cannot read the line; nothing once the command ran.
    std::optional<std::string> runCommand(const std::string& line);
    void reportCommits();
    // After a sync: the word a `stored` mark says (below).
    const char* markWord();
    void finish();

    const std::shared_ptr<foundation::VirtualClock> clock_;
    const std::shared_ptr<Input> input_;
    const double hangSeconds_;  // how long the set-up or a step of sync may take
    const bool waitsForSetUp_;  // false: the commands run from the engine's making on, as an app's calls do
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
        // The network object serves other libraries too (the diagnostics log upload, which may
        // share the service's host: a POST there is no measurement batch).
        const bool upload = request.method == "POST" && request.url == DAVMeasurementUploadURL();
        const bool fetch = request.method == "GET" && request.url.starts_with(DAVMeasurementServiceURL() + "/config/");
        if (!upload && !fetch) return;
        std::ostringstream line;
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

bool MeasureHost::waitForInstance() {
    if (!pumpUntil([] { return DAVMeasurement::hasSharedInstance(); }, hangSeconds_)) return false;
    engine_ = DAVMeasurement::sharedInstance();
    return engine_ != nullptr;
}

MeasureHost::Start MeasureHost::waitForSetUp() {
    // The enable switch and the set-up are the first work on the worker queue.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    engine_->scheduler()->scheduleOnWorkerQueueBlockID("sdk-host", [reached] { *reached = true; });
    if (!pumpUntil([&] { return reached->load(); }, hangSeconds_)) return Start::failed;
    if (!engine_->wasEnabledDuringInitialization()) return Start::collectionOff;
    return engine_->isEnabled() && engine_->database() ? Start::setUp : Start::failed;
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

// Each command, in the order `help` lists them, with the number of words it takes (itself
// included) and the words after it.
struct CommandForm {
    const char* name;
    size_t fewest, most;
    const char* words;
};
constexpr CommandForm kCommandForms[] = {
    {"event", 2, SIZE_MAX, "NAME [KEY=VALUE ...]"},
    {"events", 3, 3, "COUNT NAME"},
    {"property", 2, 3, "NAME [VALUE]"},
    {"wait", 2, 2, "SECONDS"},
    {"sync", 1, 1, ""},
    {"stored", 2, 2, "MARK"},
    {"advance", 2, 2, "SECONDS"},
    {"bundle", 1, 1, ""},
    {"cup", 9, 9, "NAME VALUE TRIGGER TIMEOUT TTL TRIGGERED TIMEDOUT EXPIRED"},
    {"cup-clear", 2, 3, "NAME [EVENT]"},
    {"activate", 1, 1, ""},
    {"show", 2, 2, "CLASS"},
    {"screen", 3, 3, "NAME CLASS"},
    {"open", 2, 2, "URL"},
    {"ad-begin", 2, 2, "ID"},
    {"ad-end", 2, 2, "ID"},
    {"product", 4, 5, "ID PRICE CURRENCY [TITLE]"},
    {"purchase", 4, 5, "ID QUANTITY TRANSACTION [ORIGINAL]"},
    {"reset", 1, 1, ""},
    {"collection", 2, 2, "on|off"},
    {"background", 1, 1, ""},
    {"foreground", 1, 1, ""},
    {"report-commits", 1, 1, ""},
    {"help", 1, 1, ""},
};

std::string commandWithWords(const CommandForm& form) {
    return form.name + std::string(*form.words ? " " : "") + form.words;
}

std::optional<std::string> MeasureHost::runCommand(const std::string& line) {
    auto words = splitWords(line);
    if (!words) return "a quote is left open";
    if (words->empty()) return std::nullopt;
    const std::string command = words->front().text;
    const size_t count = words->size();
    const auto* form = std::find_if(std::begin(kCommandForms), std::end(kCommandForms),
                                    [&](const CommandForm& known) { return command == known.name; });
    if (form == std::end(kCommandForms)) return "unknown command " + command + " (try help)";
    if (count < form->fewest || count > form->most) {
        return form->fewest == 1 ? command + " takes no words" : "it reads " + commandWithWords(*form);
    }
    if (command == "event") {
        foundation::Dictionary parameters;
        for (size_t i = 2; i < count; ++i) {
            const Word& pair = (*words)[i];
            if (pair.equals == std::string::npos || pair.equals == 0) {
                return "a parameter reads KEY=VALUE: " + pair.text;
            }
            auto value = typedValue(pair.text.substr(pair.equals + 1), pair.quoted);
            if (!value) return "an integer beyond 64 bits: " + pair.text;
            parameters[pair.text.substr(0, pair.equals)] = *value;
        }
        ZOROzaredide::logEventWithName((*words)[1].text, parameters);
    } else if (command == "events") {
        auto events = nonNegativeNumber((*words)[1]);
        if (!events || *events != int64_t(*events)) return "COUNT is a whole number: " + (*words)[1].text;
        for (int64_t n = 0; n < int64_t(*events); ++n)
            ZOROzaredide::logEventWithName((*words)[2].text, {{"n", Value(n)}});
    } else if (command == "property") {
        ZOROzaredide::setUserPropertyString(count == 3 ? Value((*words)[2].text) : Value(), (*words)[1].text);
    } else if (command == "wait") {
        auto seconds = nonNegativeNumber((*words)[1]);
        if (!seconds) return "SECONDS is a number: " + (*words)[1].text;
        (void)pumpUntil([] { return false; }, *seconds);
    } else if (command == "advance") {
        if (!clock_) return "advance needs --virtual-clock";
        auto seconds = nonNegativeNumber((*words)[1]);
        if (!seconds) return "SECONDS is a number: " + (*words)[1].text;
        foundation::RunLoop::main().runFor(*seconds);
        sync();
    } else if (command == "cup") {
        auto property = conditionalUserProperty(*words);
        if (!property) return "VALUE, TIMEOUT or TTL unreadable (TIMEOUT and TTL are seconds)";
        DAVConditionalUserPropertyController::sharedInstance()->setConditionalUserProperty(property, property->name());
    } else if (command == "cup-clear") {
        DAVConditionalUserPropertyController::sharedInstance()->clearConditionalUserPropertyWithClearEvent(
            count == 3 ? propertyEvent((*words)[2].text) : nullptr, (*words)[1].text);
    } else if (command == "activate") {
        activateApplication();
    } else if (command == "show") {
        if (!showViewController((*words)[1].text)) return "no view controller class " + (*words)[1].text;
    } else if (command == "screen") {
        setScreen((*words)[1].text, (*words)[2].text);
    } else if (command == "open") {
        if (!openURLInApp((*words)[1].text)) return "not a URL: " + (*words)[1].text;
    } else if (command == "ad-begin") {
        DAVAdExposureReporter::sharedInstance()->beginAdUnitExposure((*words)[1].text);
    } else if (command == "ad-end") {
        DAVAdExposureReporter::sharedInstance()->endAdUnitExposure((*words)[1].text);
    } else if (command == "product") {
        if (!addProduct(*words)) return "PRICE is a decimal and CURRENCY a three-letter code";
    } else if (command == "purchase") {
        if (!purchase(*words)) return "QUANTITY is a whole number";
    } else if (command == "reset") {
        ZOROzaredide::resetAnalyticsData();
    } else if (command == "collection") {
        const std::string& state = (*words)[1].text;
        if (state != "on" && state != "off") return "it reads collection on|off";
        ZOROzaredide::setAnalyticsCollectionEnabled(state == "on");
    } else if (command == "background") {
        uikit::UIApplication::sharedApplication()->enterBackground();
    } else if (command == "foreground") {
        uikit::UIApplication::sharedApplication()->enterForeground();
    } else if (command == "sync") {
        sync();
    } else if (command == "report-commits") {
        reportCommits();
    } else if (command == "help") {
        std::string commands = "commands:";
        for (const auto& known : kCommandForms)
            commands += (&known == kCommandForms ? " " : " | ") + commandWithWords(known);
        std::cout << commands << std::endl;
    } else if (command == "stored") {
        sync();
        std::cout << markWord() << " " << (*words)[1].text << std::endl;
    } else if (command == "bundle") {
        sync();
        int bundled = 0;
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("sdk-host", [&] {
            while (engine_->partsForTesting().uploader.bundleRawEvents()) ++bundled;
        });
        std::cout << "bundled " << bundled << std::endl;
    }
    return std::nullopt;
}

// With no commit failed, the sync saw every call stored (or dropped on purpose). After one, the
// calls it held are owed in the intake log until a later try stores them: the failure is behind
// once the database holds a position at the log's end. Calls held in memory only (the log could
// not take them) went with it for good, which the engine counts and the next mark says. Without
// a log nothing is owed: a failure then stands for its mark alone. Where the engine stores
// nothing for now, as it waits for a database (a reset could not make it again) or for a
// wipe-out's identity to reach the disk, no commit is tried, so none fails: the calls wait, in
// the log or in memory, and the mark says "waiting"; the next marks check, as after a failure,
// that the database caught up with the log before they say "stored".
const char* MeasureHost::markWord() {
    auto& reports = commitReports();
    const bool lost = reports.lostInMemory.exchange(false);
    auto log = DAVIntakeLog::shared();
    bool open = false;
    bool caughtUp = false;
    auto waitsFor = DAVIntakeFront::Wait::Nothing;
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("sdk-host", [&] {
        waitsFor = engine_->partsForTesting().intake.waitsFor();
        auto database = engine_->database();
        open = database && database->sqliteStore();
        if (!log || !open) return;
        auto stored = DAVIntakePositionTable(*database).position(nullptr);
        const auto end = log->storedForm(log->end());
        caughtUp = stored && DAVIntakeLog::Position{stored->generation, stored->offset} >= end;
    });
    const bool waiting = !open || waitsFor != DAVIntakeFront::Wait::Nothing;
    if (waiting && log) reports.failed = true;
    if (lost) return "commit-failed";
    if (waiting) return "waiting";
    if (!reports.failed.load()) return "stored";
    if (caughtUp || !log) reports.failed = false;
    return caughtUp ? "stored" : "commit-failed";
}

void MeasureHost::reportCommits() {
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("sdk-host", [&] {
        auto database = engine_->database();
        if (!database || !database->sqliteStore()) return;
        // One write a line, from the thread that commits, so a line never mixes with another.
        database->sqliteStore()->setCommitObserver([] {
            static constexpr char kLine[] = "commit\n";
            (void)!::write(STDOUT_FILENO, kLine, sizeof kLine - 1);
        });
    });
}

void MeasureHost::finish() {
    sync();
    DAVPersistedConfig::sharedInstance()->synchronizeToDisk();
}

std::optional<int> MeasureHost::sayHowSetUpEnded() {
    switch (waitForSetUp()) {
        case Start::failed: std::cerr << "sdk-host: no measurement set-up" << std::endl; return 3;
        case Start::collectionOff: std::cout << "measurement off" << std::endl; break;
        case Start::setUp: std::cout << "measurement set up" << std::endl; break;
    }
    return std::nullopt;
}

int MeasureHost::run() {
    if (!waitForInstance()) {
        std::cerr << "sdk-host: no measurement set-up" << std::endl;
        return 3;
    }
    if (waitsForSetUp_) {
        if (auto status = sayHowSetUpEnded()) return *status;
    }
    while (auto line = nextLine()) {
        if (auto reason = runCommand(*line)) {
            std::cerr << "sdk-host: cannot read: " << *line << " (" << *reason << ")" << std::endl;
            finish();
            return 4;
        }
    }
    finish();
    if (!waitsForSetUp_) {
        if (auto status = sayHowSetUpEnded()) return *status;
    }
    std::cout << "done" << std::endl;
    return 0;
}

}  // namespace

const char kMeasureHelp[] = R"help(
--measure: after the core's configure has started analytics, the host waits for the
engine's set-up and prints "measurement set up", then runs the commands read from standard
input, one a line, on the main thread:

  event NAME [KEY=VALUE ...]   logEventWithName of the public interface; a VALUE of
                               decimal digits (optional sign) is an integer, one with a
                               "." a double, anything else text; "..." quotes text with
                               spaces (quoted text stays text)
  events COUNT NAME            COUNT such events, each with "n" = 0, 1, ...
  property NAME [VALUE]        setUserPropertyString of the public interface (no VALUE
                               removes the property)
  wait SECONDS                 pumps the main run loop for real seconds (a virtual clock
                               does not move)
  sync                         returns once the analytics gate, "DAVAnalyticsQueue" and
                               the engine's worker queue are idle together and nothing is
                               in flight, work one hands to another included
  stored MARK                  syncs, then prints one line of three:
                               "stored MARK": every call logged before it (events, user
                               properties) is in the database, its transaction committed
                               (but for calls an earlier mark said lost, below);
                               "waiting MARK": the engine stores nothing for now, as it
                               waits for a database (a reset on a full disk could not
                               make it again) or for the identity a wipe-out leads to
                               (a new app ID, a reset) to reach the disk: the calls since
                               are in no database yet; they wait in the intake log (or
                               in memory, where the log could not take them) and are
                               stored once room returns, in this run or (those the log
                               holds) the next;
                               "commit-failed MARK": a commit failed (a full disk,
                               another program writing the database) and not all it
                               held was stored since: logged calls wait in the intake
                               log for a later try or the next start; or calls the log
                               could not take were lost with a failed commit since the
                               last mark (the console counts them, 23210)
  advance SECONDS              (virtual clock only) moves the clock to each deadline due
                               within SECONDS in turn, letting the process settle before
                               each step (foundation::RunLoop::runFor), then syncs
  bundle                       syncs, then runs bundling steps on the worker queue until
                               one answers NO and prints "bundled N"
  cup NAME VALUE TRIGGER TIMEOUT TTL TRIGGERED TIMEDOUT EXPIRED
                               sets a conditional user property of origin "app" through
                               the registered controller: VALUE as `event` reads it, the
                               trigger event's name, the trigger time-out and time to live
                               in seconds, and the names of the events logged when it is
                               triggered, times out and expires ("-" for an empty trigger
                               or no event); `sync` waits for it
  cup-clear NAME [EVENT]       clears the conditional user property, logging EVENT if given
  activate, show CLASS, screen NAME CLASS, open URL
                               the app's screens and links: activate makes the
                               application active; show HostApp.HomeViewController (or
                               HostApp.DetailViewController) puts a new controller of that
                               class at the root of the key window; screen names the
                               screen by hand; open opens a link in the app
  ad-begin ID                  an ads library begins the exposure of ad unit ID
  ad-end ID                    ... and ends it
  product ID PRICE CURRENCY [TITLE]
                               the store sells the product from then on: PRICE a decimal
                               ("0.99"), CURRENCY a three-letter code, TITLE its name
  purchase ID QUANTITY TRANSACTION [ORIGINAL]
                               the default payment queue tells its observers of one purchased
                               transaction of the product, dated now, with that identifier
                               (and an original transaction of identifier ORIGINAL); `sync`
                               waits for the purchase reporting it sets off
  reset                        resetAnalyticsData of the public interface; `sync` waits for it
  collection on|off            setAnalyticsCollectionEnabled of the public interface (kept
                               for the next runs); `sync` waits for the set-up it starts
  background                   the application resigns active and enters the background
  foreground                   the application enters the foreground and becomes active
  report-commits               from then on prints "commit" each time the engine's database
                               is about to commit a transaction, from the committing thread:
                               a test can kill the host at a step of its work
  help                         prints the commands

For each finished request to the measurement service (VED_MEASUREMENT_URL) it prints,
numbering fetches and uploads from 1 on their own, where STATUS is the HTTP status:
  config N: STATUS
  upload N: STATUS bundles K events M
    bundle INDEX: NAME ...     one line per bundle of the upload (INDEX from 1), the names
                               of its events in order
or, when no whole reply came (none, or one cut off after its status line):
  config N: error DOMAIN CODE
  upload N: error DOMAIN CODE bundles K events M (and its bundle lines)

At the end of the input it syncs, writes the persisted state to disk, prints "done" and
answers 0. A line it cannot read is told on standard error, "sdk-host: cannot read: <line>
(<why>)"; it then syncs and writes the persisted state as at the end, and answers 4.
With collection off at the start (as an earlier run's `collection off` left it) it prints
"measurement off" instead of "measurement set up" and runs the commands all the same
(`collection on` then sets the engine up). Without an engine set up within the hang limit
(sdk-host's --hang-seconds) it says "no measurement set-up" on standard error and answers 3;
`sync` gives up after that limit too (saying so on standard error), and so does a run of
the main loop waiting for the process to settle (foundation::RunLoop::realTimeLimit).

--no-set-up-wait runs the commands as soon as the engine is made, without waiting for its
set-up, as an app's calls come from its launch on (a set-up that waits for another
program's lock, say); once the input ended and the host synced, it prints what the set-up
came to ("measurement set up", "measurement off", or "no measurement set-up" on standard
error, answering 3 with no "done").

--kill-in-wipe-out STEP kills the host (SIGKILL, by itself) when a wipe-out of the
analytics data (a new app ID at the set-up, or a reset) reaches STEP: "marked" (its mark
is on disk), "database wiped", "logs removed" (the intake logs of before it), "values
cleared" (the persisted state), "finishing" (the
identity that follows is kept, the database opened), "finished" (the mark removed): a test
places a kill between two steps of it.)help";

bool isWipeOutStep(const std::string& name) {
    return std::find(DAVWipeout::kStepsForTesting.begin(), DAVWipeout::kStepsForTesting.end(), name) !=
           DAVWipeout::kStepsForTesting.end();
}

void watchCommits() {
    static auto* const watch = new foundation::ScopedOverride<DAVMonitor::ReportObserver>(
        DAVMonitor::reportObserverForTesting(), [](int64_t, int64_t code, const foundation::Array&) {
            auto& reports = commitReports();
            if (code == kCallsLostInMemoryCode) reports.lostInMemory = true;
            if (std::find(std::begin(kCommitFailureCodes), std::end(kCommitFailureCodes), code) !=
                std::end(kCommitFailureCodes)) {
                reports.failed = true;
            }
        });
    (void)watch;
}

void killInWipeOut(const std::string& step) {
    DAVWipeout::observeStepsForTesting([step](std::string_view reached) {
        if (reached == step) std::raise(SIGKILL);
    });
}

int runMeasurement(const std::shared_ptr<foundation::VirtualClock>& virtualClock, double hangSeconds,
                   bool waitsForSetUp) {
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
    return MeasureHost(virtualClock, input, hangSeconds, waitsForSetUp).run();
}

}  // namespace sdk_host
