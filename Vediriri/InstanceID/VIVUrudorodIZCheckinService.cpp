/*
 * Performs a device check-in: it posts a JSON description of the device and any existing record,
 * then turns the reply into a new record or an error. checkinWithExistingCheckin takes the
 * session, builds the body and hands the request either to the session or to a test block, and
 * both answer through the same closure into handleReply. The session belongs to one service and is
 * guarded by its mutex_; the test block is shared by the whole process and has its own lock. Once
 * stopFetching has taken the session, later check-ins on that service fail at once.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZCheckinService.h"

#include <charconv>

#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"
#include "platform/foundation/Endpoint.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/TimeZone.h"

using foundation::Array;
using foundation::Data;
using foundation::Dictionary;
using foundation::ErrorPtr;
using foundation::Value;

namespace {

constexpr const char kDefaultCheckinServer[] = "https://device-provisioning.vazuru.com/checkin";
// In seconds, and for the whole transfer rather than for a pause between packets.
constexpr double kCheckinResourceTimeout = 60.0;

// The test block of the process, which stands in for the server while set.
struct CheckinTestBlockSlot {
    dispatch::Mutex mutex;
    VIVUrudorodIZCheckinTestBlock block GUARDED_BY(mutex);
};

CheckinTestBlockSlot& testBlockSlot() {
    // Built on the first call; the language guarantees a single initialisation even when several
    // threads arrive together.
    static foundation::NeverDestroyed<CheckinTestBlockSlot> slot;
    return *slot;
}

// A decimal credential as an exact JSON integer: signed when it fits, else unsigned; 0
// for anything that is not a decimal integer.
Value integerFromDecimalText(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    int64_t signedValue = 0;
    auto [signedEnd, signedError] = std::from_chars(begin, end, signedValue);
    // Both tests are needed: from_chars reads "12a" as 12 without an error and only the end
    // pointer shows the leftover. Empty text fails with an error and ends as 0.
    if (signedError == std::errc() && signedEnd == end) return Value(signedValue);
    uint64_t unsignedValue = 0;
    auto [unsignedEnd, unsignedError] = std::from_chars(begin, end, unsignedValue);
    // Takes over for values above the signed limit: 9223372036854775808 overflows int64_t but fits
    // here. 18446744073709551616 fits neither and becomes 0.
    if (unsignedError == std::errc() && unsignedEnd == end) return Value(unsignedValue);
    return Value(int64_t(0));
}

// The decimal text of an integer reply value; nothing for another kind.
std::optional<std::string> decimalTextOfInteger(const Value* value) {
    // Accepting null lets callers pass the result of find directly, so a missing key and a value
    // of the wrong kind end the same way.
    if (!value) return std::nullopt;
    if (value->isInteger()) return std::to_string(value->longLongValue());
    if (value->isUnsigned()) return std::to_string(value->unsignedLongLongValue());
    return std::nullopt;
}

// Whether a reply number is later than `millis`, compared by value whatever its size or
// kind (an unsigned beyond the signed range is later than any signed value).
bool isLaterThan(const Value& time, int64_t millis) {
    // A negative millis is settled before the cast, because uint64_t(-1) is 18446744073709551615
    // and would make nearly every time look earlier.
    if (time.isUnsigned()) return millis < 0 || time.unsignedLongLongValue() > uint64_t(millis);
    // Compared as double because a real may lie outside the int64_t range, where converting it
    // would be undefined.
    if (time.isReal()) return time.doubleValue() > double(millis);
    return time.isNumber() && time.longLongValue() > millis;
}

std::string stringOrEmpty(const Value& reply, const char* key) {
    const Value* value = reply.find(key);
    return value ? value->stringOr() : std::string();
}

// Whether the value can be kept in the check-in plist (no null at any depth).
bool hasPropertyListForm(const Value& value) {
    if (value.isNull() || value.isObject()) return false;
    if (auto array = value.array()) {
        // One bad item refuses the whole container: {"a": [1, null]} fails because the null fails
        // its array, which fails the dictionary. Empty containers pass.
        for (const auto& item : *array) {
            if (!hasPropertyListForm(item)) return false;
        }
    }
    if (auto dictionary = value.dictionary()) {
        for (const auto& [key, item] : *dictionary) {
            if (!hasPropertyListForm(item)) return false;
        }
    }
    return true;
}

Dictionary settingsFromReply(const Value& reply) {
    Dictionary settings;
    const Value* list = reply.find("setting");
    // A reply without a settings list is not an error; the record simply gets an empty dictionary.
    if (!list || !list->array()) return settings;
    for (const auto& element : *list->array()) {
        const Value* name = element.find("name");
        const Value* value = element.find("value");
        if (name && name->isString() && value && hasPropertyListForm(*value)) {
            // When a name occurs twice the later entry wins, since the assignment overwrites the
            // earlier one.
            settings[*name->string()] = *value;
            continue;
        }
        // An unusable entry is logged and skipped, so the remaining settings and the check-in
        // itself still go through. Null stands in for a missing name or value in the message.
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeService008,
                                                  "Invalid setting in checkin response: (%@: %@)",
                                                  name ? *name : Value(), value ? *value : Value());
    }
    return settings;
}

// Turns a check-in reply into a record, or the error the check-in fails with.
void handleReply(const std::optional<Data>& data, const ErrorPtr& transportError,
                 const VIVUrudorodIZCheckinHandler& completion) {
    auto logger = VIVUrudorodIZSharedLogger();
    // The transport error is looked at first, so a body that came along with it is ignored.
    if (transportError) {
        logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeService000,
                             "Device checkin HTTP fetch error. Error Code: %ld", transportError->code);
        completion(nullptr, transportError);
        return;
    }
    foundation::Error parseError;
    // A missing body is parsed as empty data, which is not valid JSON, so it ends in the parse
    // error below.
    auto reply = Value::fromJSON(data.value_or(Data()), &parseError);
    if (!reply) {
        logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeService001,
                             "Error serializing json object. Error Code: %ld", parseError.code);
        completion(nullptr, std::make_shared<foundation::Error>(parseError));
        return;
    }

    auto deviceID = decimalTextOfInteger(reply->find("android_id"));
    // The device ID is the one field the reply must have, and it must be a JSON integer: 123 is
    // accepted, the string "123" is not.
    if (!reply->isDictionary() || !deviceID || deviceID->empty()) {
        completion(nullptr, sharedErrorWithVIVUrudorodIZErrorCode(kVIVUrudorodIZErrorCodeInvalidRequest));
        return;
    }
    // A missing token does not fail the check-in here. The record is still delivered, but with an
    // empty secret its hasCheckinInfo answers false.
    std::string secretToken = decimalTextOfInteger(reply->find("security_token")).value_or("");

    const Value* time = reply->find("time_msec");
    int64_t nowMillis = VIVUrudorodIZCurrentTimestampInMilliseconds();
    int64_t lastCheckinTimestampMillis = 0;
    if (time && isLaterThan(*time, nowMillis)) {
        logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeService002,
                             "Invalid last checkin timestamp %@ in future.",
                             Value(foundation::Date(time->doubleValue() / 1000.0)));
        // A time ahead of the local clock is replaced by now. Kept as it is, it would give a
        // negative age in hasValidCheckinInfo and the record would outlive its 7 days. With now at
        // 1,000,000 and a reply of 1,500,000, the record stores 1,000,000.
        lastCheckinTimestampMillis = nowMillis;
    } else if (time && time->isNumber()) {
        // Unsigned values beyond the signed range were caught by the branch above, so they do not
        // reach this conversion. A missing or non-numeric time leaves 0.
        lastCheckinTimestampMillis = time->longLongValue();
    }

    std::string deviceDataVersion = stringOrEmpty(*reply, "device_data_version_info");
    std::string digest = stringOrEmpty(*reply, "digest");
    logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeService003,
                         "Checkin successful with authId: %@, digest: %@, lastCheckinTimestamp: %lld", *deviceID,
                         digest, lastCheckinTimestampMillis);
    std::string versionInfo = stringOrEmpty(*reply, "version_info");

    auto checkin = std::make_shared<VIVUrudorodIZCheckinPreferences>(*deviceID, secretToken);
    // The fields are set through the plist update, so each value must have the kind that method
    // expects for its key or it is dropped without notice.
    checkin->updateWithCheckinPlistContents({
        {kVIVUrudorodIZDigestStringKey, Value(digest)},
        {kVIVUrudorodIZVersionInfoStringKey, Value(versionInfo)},
        {kVIVUrudorodIZLastCheckinTimeKey, Value(lastCheckinTimestampMillis)},
        {kVIVUrudorodIZVServicesDictionaryKey, Value(settingsFromReply(*reply))},
        {kVIVUrudorodIZDeviceDataVersionKey, Value(deviceDataVersion)},
    });
    completion(checkin, nullptr);
}

}  // namespace

VIVUrudorodIZCheckinService::VIVUrudorodIZCheckinService() {
    auto configuration = foundation::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.timeoutIntervalForResource = kCheckinResourceTimeout;
    session_ = foundation::URLSession::sessionWithConfiguration(configuration);
    session_->setSessionDescription(kVIVUrudorodIZCheckinSessionDescription);
}

VIVUrudorodIZCheckinService::~VIVUrudorodIZCheckinService() {
    // The block belongs to the process, so destroying any one service clears it for the others
    // too.
    setCheckinTestBlock(nullptr);
    stopFetching();
}

void VIVUrudorodIZCheckinService::setCheckinTestBlock(VIVUrudorodIZCheckinTestBlock block) {
    auto& slot = testBlockSlot();
    dispatch::MutexLock lock(slot.mutex);
    // Passing nullptr empties the slot, and later check-ins go to the server again.
    slot.block = std::move(block);
}

std::string VIVUrudorodIZCheckinService::checkinServer() {
    return foundation::endpointURL(kVIVUrudorodIZCheckinURLVariable, kDefaultCheckinServer);
}

void VIVUrudorodIZCheckinService::stopFetching() {
    std::shared_ptr<foundation::URLSession> session;
    {
        dispatch::MutexLock lock(mutex_);
        // Moving the pointer out leaves session_ null, which marks the service as stopped and
        // makes a second call do nothing. The cancellation happens after the lock is released, so
        // callbacks it may trigger can use the service without waiting on mutex_.
        session = std::move(session_);
    }
    if (session) session->invalidateAndCancel();
}

Dictionary VIVUrudorodIZCheckinService::checkinParametersWithExistingCheckin(
    const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& existing) const {
    uint32_t loggingID = 0;
    // Without random bytes the logging ID stays 0; the check-in goes ahead.
    (void)foundation::fillSecureRandomBytes(reinterpret_cast<uint8_t*>(&loggingID), sizeof loggingID);
    // With no existing record the ID, token and last check-in time go out as 0 and the digest as
    // empty text. Credentials are kept as text but sent as numbers, so a text that is not a
    // decimal integer is also sent as 0.
    Dictionary parameters{
        {"checkin",
         Value(Dictionary{
             {"iosbuild", Value(Dictionary{{"model", Value(VIVUrudorodIZDeviceModel().value_or(""))},
                                           {"os_version", Value("IOS_" + VIVUrudorodIZOperatingSystemVersion())}})},
             {"type", Value(2)},
             {"user_number", Value(0)},
             {"last_checkin_msec", Value(existing ? existing->lastCheckinTimestampMillis() : int64_t(0))},
         })},
        {"fragment", Value(0)},
        {"logging_id", Value(loggingID)},
        {"locale", Value(VIVUrudorodIZCurrentLocale())},
        {"version", Value(2)},
        {"digest", Value(existing ? existing->digest() : std::string())},
        {"time_zone", Value(foundation::TimeZone::local().name())},
        {"user_serial_number", Value(0)},
        {"id", existing ? integerFromDecimalText(existing->deviceID()) : Value(int64_t(0))},
        {"security_token", existing ? integerFromDecimalText(existing->secretToken()) : Value(int64_t(0))},
    };
    // The secret token stays out of the log.
    Dictionary logged = parameters;
    // Only the copy is masked; the parameters returned for the request keep the real token.
    logged["security_token"] = Value(kVIVUrudorodIZRedacted);
    VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeService006, "Checkin parameters: %@",
                                              Value(logged));
    return parameters;
}

void VIVUrudorodIZCheckinService::checkinWithExistingCheckin(
    const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& existing, VIVUrudorodIZCheckinHandler completion) {
    std::shared_ptr<foundation::URLSession> session;
    {
        dispatch::MutexLock lock(mutex_);
        // The copied pointer keeps the session object alive for this call even if stopFetching
        // empties the member meanwhile.
        session = session_;
    }
    // Checked before the test block, so a stopped service fails even while a block is set.
    if (!session) {
        VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeService007,
                                                  "Inconsistent state: NSURLSession has been invalidated");
        if (completion)
            completion(nullptr, sharedErrorWithVIVUrudorodIZErrorCode(kVIVUrudorodIZErrorCodeMissingCheckin));
        return;
    }

    foundation::URLRequest request(foundation::URL::fromString(checkinServer()));
    request.setHTTPMethod("POST");
    request.setValue("application/json", "content-type");
    std::string body = Value(checkinParametersWithExistingCheckin(existing)).toJSON().value_or("{}");
    request.setHTTPBody(Data(body.begin(), body.end()));

    // The closure holds its own copy of the handler and no pointer to the service, so a reply may
    // arrive after the service is gone.
    foundation::DataTaskCompletion reply = [completion](std::optional<Data> data,
                                                        std::shared_ptr<foundation::URLResponse>, ErrorPtr error) {
        // handleReply calls its handler without testing it, so an empty one is replaced by a
        // function that does nothing.
        handleReply(
            data, error, completion ? completion : [](auto, auto) {});
    };

    VIVUrudorodIZCheckinTestBlock block;
    {
        auto& slot = testBlockSlot();
        dispatch::MutexLock lock(slot.mutex);
        // The block is copied and the lock released before it runs, so a block that calls
        // setCheckinTestBlock does not wait on a lock its own thread holds.
        block = slot.block;
    }
    if (block) {
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeService005,
                                                  "Test block set, will not hit the server");
        block(request, std::move(reply));
        return;
    }
    try {
        // A new task starts suspended, so without resume the request would not be sent and no
        // reply would come.
        session->dataTaskWithRequest(std::move(request), std::move(reply))->resume();
    } catch (const foundation::Exception&) {
        // stopFetching ran on another thread after the session was taken.
        VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeService007,
                                                  "Inconsistent state: NSURLSession has been invalidated");
        // Uses the original handler, as reply may already have been moved into the failed call.
        if (completion)
            completion(nullptr, sharedErrorWithVIVUrudorodIZErrorCode(kVIVUrudorodIZErrorCodeMissingCheckin));
    }
}
