/*
 * Registers a runtime class whose single attribution method is chosen by the operation of the
 * answer given at construction. A call on that method goes through State::request(), which counts
 * it and queues a block that later reads the current answer and hands it to the caller's handler.
 * The state is shared between the double and its queued blocks, while the class's methods refer to
 * it only weakly. Tests change the answer and read the counters through the same mutex-guarded
 * state.
 */
#include "testing/FakeSearchAdClient.h"

#include <chrono>
#include <stdexcept>

#include "platform/dispatch/Mutex.h"

namespace vedtest {

using foundation::Value;

// The client's instances: plain objects of the class the double registers.
struct SearchAdClientObject : runtime::Object {};

namespace {

// Wraps an entry the way the details operation delivers it: an outer dictionary with the version
// key as its only key. The operation stays at its default, Details.
FakeSearchAdClient::Answer details(foundation::Dictionary entry) {
    FakeSearchAdClient::Answer answer;
    answer.details = foundation::Dictionary{{FakeSearchAdClient::kDetailsVersionKey, Value(std::move(entry))}};
    return answer;
}

}  // namespace

// What a request needs to be answered lives here rather than in the double, so a block still
// queued can finish after the double is destroyed.
struct FakeSearchAdClient::State {
    const std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::create("ADClient");
    const std::shared_ptr<SearchAdClientObject> client = std::make_shared<SearchAdClientObject>();
    mutable dispatch::Mutex mutex;
    mutable std::condition_variable_any answered;
    Answer answer GUARDED_BY(mutex);
    size_t requests GUARDED_BY(mutex) = 0;
    size_t answers GUARDED_BY(mutex) = 0;

    // Counts the request and queues its answer, made from the answer current then; the
    // queued answer keeps the state.
    static void request(const std::shared_ptr<State>& state, std::function<void(const Answer&)> reply) {
        {
            // Counted before the block is queued, so requests() already includes a call when the
            // client's method returns, and answers() never exceeds it.
            dispatch::MutexLock lock(state->mutex);
            ++state->requests;
        }
        state->queue->async([state, reply = std::move(reply)] {
            Answer current;
            {
                dispatch::MutexLock lock(state->mutex);
                // Read when the block runs, not when the request was made: a setAnswer() between
                // the two changes what this request gets. The copy lets the handler run without
                // the mutex, so it may itself call setAnswer() or read the counters.
                current = state->answer;
            }
            reply(current);
            dispatch::MutexLock lock(state->mutex);
            // Counted only after the handler has returned, so a test that has waited for this
            // answer also sees what the handler did. If the handler made another request, the
            // counters can stand at two requests and one answer here.
            ++state->answers;
            state->answered.notify_all();
        });
    }
};

// The values are strings, the attribution flag included: it is the text "true", not a boolean.
FakeSearchAdClient::Answer FakeSearchAdClient::attributedDetails(const std::string& campaign,
                                                                 const std::string& keyword,
                                                                 const std::string& campaignID) {
    return details({{"iad-attribution", Value("true")},
                    {"iad-campaign-id", Value(campaignID)},
                    {"iad-campaign-name", Value(campaign)},
                    {"iad-keyword", Value(keyword)},
                    {"iad-org-name", Value("Example Org")}});
}

FakeSearchAdClient::Answer FakeSearchAdClient::unattributedDetails() {
    return details({{"iad-attribution", Value("false")}});
}

FakeSearchAdClient::Answer FakeSearchAdClient::placeholderDetails() {
    return details({{"iad-attribution", Value("true")},
                    {"iad-campaign-id", Value("1234567890")},
                    {"iad-campaign-name", Value("CampaignName")},
                    {"iad-keyword", Value("Keyword")}});
}

// The entry is not checked, so a test can pass a malformed one to see how the reader copes.
FakeSearchAdClient::Answer FakeSearchAdClient::detailsEntry(Value entry) {
    Answer answer;
    answer.details = foundation::Dictionary{{kDetailsVersionKey, std::move(entry)}};
    return answer;
}

FakeSearchAdClient::Answer FakeSearchAdClient::detailsError() {
    Answer answer;
    answer.error = foundation::makeError("ADClientErrorDomain", 1);
    return answer;
}

// A default Answer belongs to the Details operation, so the handler is called with no dictionary
// and a null error.
FakeSearchAdClient::Answer FakeSearchAdClient::neitherDetailsNorError() { return Answer(); }

// Either date may be nullopt and reaches the handler that way. The operation must be set here,
// since the constructor picks the method to register by it.
FakeSearchAdClient::Answer FakeSearchAdClient::conversionDates(std::optional<foundation::Date> purchase,
                                                               std::optional<foundation::Date> impression) {
    Answer answer;
    answer.operation = Operation::ConversionDetails;
    answer.purchaseDate = purchase;
    answer.impressionDate = impression;
    return answer;
}

FakeSearchAdClient::Answer FakeSearchAdClient::attribution(bool attributed) {
    Answer answer;
    answer.operation = Operation::Attribution;
    answer.attributed = attributed;
    return answer;
}

FakeSearchAdClient::FakeSearchAdClient(Answer answer) : state_(std::make_shared<State>()) {
    // Taken before the answer is moved into the state on the next line.
    const Operation operation = answer.operation;
    state_->answer = std::move(answer);
    auto cls = runtime::Class::make<SearchAdClientObject>("ADClient");
    // Captures the client object itself and not the state, so the class keeps answering the same
    // instance without keeping the state alive.
    cls->addClassMethod<runtime::Id()>("sharedClient", [client = state_->client]() -> runtime::Id { return client; });
    // The operations hold the state weakly: the platform's class may outlive this double.
    std::weak_ptr<State> weakState = state_;
    // Just one method is added, so code that probes the client for the other two operations does
    // not find them.
    switch (operation) {
        case Operation::Details:
            cls->addInstanceMethod<SearchAdClientObject, void(DetailsHandler)>(
                "requestAttributionDetailsWithBlock:", [weakState](SearchAdClientObject&, DetailsHandler handler) {
                    // Once the state is gone, a call does nothing: it is not counted and its
                    // handler is never called.
                    if (auto state = weakState.lock()) {
                        State::request(state,
                                       [handler](const Answer& answer) { handler(answer.details, answer.error); });
                    }
                });
            break;
        case Operation::ConversionDetails:
            cls->addInstanceMethod<SearchAdClientObject, void(ConversionDetailsHandler)>(
                "lookupAdConversionDetails:", [weakState](SearchAdClientObject&, ConversionDetailsHandler handler) {
                    if (auto state = weakState.lock()) {
                        State::request(state, [handler](const Answer& answer) {
                            handler(answer.purchaseDate, answer.impressionDate);
                        });
                    }
                });
            break;
        case Operation::Attribution:
            cls->addInstanceMethod<SearchAdClientObject, void(AttributionHandler)>(
                "determineAppInstallationAttributionWithCompletionHandler:",
                [weakState](SearchAdClientObject&, AttributionHandler handler) {
                    if (auto state = weakState.lock()) {
                        State::request(state, [handler](const Answer& answer) { handler(answer.attributed); });
                    }
                });
            break;
    }
    // Comes last, so that the class is registered only when its methods are complete and the state
    // they use holds its answer.
    class_.emplace(std::move(cls));
}

// Members go in reverse order: class_ first, which ends the registration, then this reference to
// the state. Queued blocks hold references of their own.
FakeSearchAdClient::~FakeSearchAdClient() = default;

// The registered class has only the method of the first answer's operation, so an answer of
// another one could not be delivered properly. For example, giving detailsError() to a double made
// with attribution(true) throws std::logic_error and leaves the old answer in place.
void FakeSearchAdClient::setAnswer(Answer answer) {
    dispatch::MutexLock lock(state_->mutex);
    if (answer.operation != state_->answer.operation) {
        throw std::logic_error("FakeSearchAdClient: an answer of another operation");
    }
    state_->answer = std::move(answer);
}

size_t FakeSearchAdClient::requests() const {
    dispatch::MutexLock lock(state_->mutex);
    return state_->requests;
}

size_t FakeSearchAdClient::answers() const {
    dispatch::MutexLock lock(state_->mutex);
    return state_->answers;
}

// `count` is a total since construction, not a number of further answers: after two answers,
// waiting for a third needs 3. A count already reached returns true at once. A handler that waits
// here cannot see its own answer, which is counted only after it returns.
bool FakeSearchAdClient::waitForAnswers(size_t count, double seconds) const {
    dispatch::MutexLock lock(state_->mutex);
    return state_->answered.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [&]() REQUIRES(state_->mutex) { return state_->answers >= count; });
}

}  // namespace vedtest
