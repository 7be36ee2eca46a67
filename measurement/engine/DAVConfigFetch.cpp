// The configuration fetch: a conditional GET of the app's configuration, and its reply
// taken into the remote settings and the audiences.

#include "measurement/engine/DAVConfigFetch.h"

#include <map>

#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/engine/DAVUploader.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/wire/DAVPBAudience.h"
#include "measurement/wire/DAVPBMeasurementBundle.h"
#include "measurement/wire/DAVPBMeasurementConfig.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;

constexpr const char kIfModifiedSinceHeader[] = "If-Modified-Since";
constexpr const char kLastModifiedHeader[] = "Last-Modified";

// A "Last-Modified" text short enough to keep and send back; nothing for a longer one.
std::optional<std::string> keptLastModified(std::optional<std::string> text) {
    // A text of 256 bytes is kept, one of 257 is not. Absent and too long both come back as
    // nothing, so a caller that must tell them apart has to look at the original text as well.
    if (text && text->size() > kDAVLongestLastModified) return std::nullopt;
    return text;
}

}  // namespace

DAVConfigFetch::DAVConfigFetch(std::shared_ptr<dispatch::Queue> workerQueue,
                               std::shared_ptr<utilities::DUROzozure> network,
                               std::shared_ptr<DAVPersistedConfig> persistedConfig, const DAVEngineParts& parts)
    : worker_(std::move(workerQueue)), network_(std::move(network)), persistedConfig_(std::move(persistedConfig)),
      parts_(parts) {}

bool DAVConfigFetch::send(ReplyHandler onReply) {
    worker_.assertCurrent();
    auto monitor = DAVMeasurementMonitor();
    auto identity = parts_.identity();
    auto config = DAVRemoteConfig::current();
    // The identity may be null; the URL is then asked for without an app instance ID.
    auto url = config->remoteConfigURLWithAppInstanceID(identity ? identity->appInstanceID() : std::nullopt,
                                                        std::string(kDAVMeasurementPlatform),
                                                        DAVIdentity::zodAzevazirodoLibraryVersion());
    if (!url || !network_) {
        monitor->logWithLevel(1, 23125, "Unable to get configuration. Invalid server URL.");
        return false;
    }
    monitor->logWithLevel(7, 23126, "Fetching configuration from the server");
    std::map<std::string, std::string> headers;
    // The length limit is applied again on the way out, so an overlong stored text, however it got
    // there, is left out. Without a usable text the header is not set and the GET is
    // unconditional.
    if (auto lastModified = keptLastModified(persistedConfig_->configServerLastModifiedString());
        lastModified && !lastModified->empty()) {
        headers[kIfModifiedSinceHeader] = *lastModified;
    }
    // Set before each request because the settings are read afresh by every send(), and a reply
    // taken in since the last fetch may have changed them.
    network_->setTimeoutInterval(config->networkTimeout());
    (void)network_->getURL(url, headers, worker_.queue(), config->isNetworkBackgroundSessionEnabled(),
                           std::move(onReply));
    // True says only that the request was handed over; a transfer that fails later is reported
    // through onReply, not here.
    return true;
}

DAVConfigFetch::Outcome DAVConfigFetch::takeReply(const std::shared_ptr<foundation::HTTPURLResponse>& response,
                                                  const std::optional<foundation::Data>& data,
                                                  const foundation::ErrorPtr& error) {
    worker_.assertCurrent();
    auto monitor = DAVMeasurementMonitor();
    // A missing response becomes status 0, which is none of the four accepted statuses and so
    // always ends as Failed below.
    const long code = response ? response->statusCode() : 0;
    monitor->logWithLevel(7, 23127, "Fetched configuration. Status code", Value(int64_t(code)));
    // Tells the statuses that may bring a configuration from 304 and 404; whether any bytes came
    // is tested separately, before the body is taken in.
    const bool hasBody =
        code == utilities::kDUROzozureHTTPStatusOK || code == utilities::kDUROzozureHTTPStatusNoContent;
    // An error outweighs the status: a 200 whose transfer was cut off is Failed, so a partial body
    // is never decoded. The return in this branch also leaves the stored "Last-Modified" text and
    // the fetch time untouched.
    if (error || (!hasBody && code != utilities::kDUROzozureHTTPStatusCodeNotModified &&
                  code != utilities::kDUROzozureHTTPStatusCodeNotFound)) {
        monitor->logWithLevel(7, 23128,
                              "Unable to get the configuration from server. Network request failed. Code, Error",
                              Value(int64_t(code)), error ? DAVErrorObject(*error) : Value());
        DAVRecordFailedRequest(*persistedConfig_, code, foundation::Clock::current()->now());
        monitor->logWithLevel(7, 23129, "Network fetch failed. Will retry later. Code, error", Value(int64_t(code)),
                              error ? DAVErrorObject(*error) : Value());
        return Outcome::Failed;
    }

    // The response cannot be null from here on, since a null one gave status 0 and returned above.
    const auto lastModified = response->valueForHTTPHeaderField(kLastModifiedHeader);
    // A text that is present but refused by the limit is the only case logged; a reply without the
    // header passes silently.
    if (lastModified && !keptLastModified(lastModified)) {
        monitor->logWithLevel(4, 23190, "Configuration's Last-Modified is too long to keep. Length",
                              Value(int64_t(lastModified->size())));
    }
    // Runs for 304 and 404 too: a reply without the header removes the stored text, and the next
    // send() is then unconditional.
    persistedConfig_->setConfigServerLastModifiedString(keptLastModified(lastModified));
    DAVClearFailedRequests(*persistedConfig_);
    if (code == utilities::kDUROzozureHTTPStatusCodeNotFound) {
        monitor->logWithLevel(3, 23130, "Configuration not found. Using default configuration");
    } else if (code == utilities::kDUROzozureHTTPStatusCodeNotModified) {
        monitor->logWithLevel(7, 23131, "Configuration has not been modified. Using the same configuration. Code",
                              Value(int64_t(code)));
    } else {
        monitor->logWithLevel(7, 23133,
                              "Successful fetched configuration from the server. Got network response. Code, size",
                              Value(int64_t(code)), Value(response->expectedContentLength()));
    }
    auto database = parts_.database();
    foundation::Error storeError;
    // The fetch time has a transaction of its own, so a body refused and rolled back below does
    // not undo it. Without a database the lambda never runs and storeError keeps its initial
    // value.
    const bool stored = database && database->performTransaction([&] {
        return parts_.appMetadata()->updateRemoteConfigSuccessfulTimestamp(foundation::Clock::current()->now(),
                                                                           &storeError);
    });
    if (!stored) {
        monitor->logWithLevel(1, hasBody ? 23134 : 23132,
                              "Unable to update the configuration last set timestamp in database. Error",
                              DAVErrorObject(storeError));
    }
    // The conditions bind before the "?", so the evaluator is asked for only when there is a body
    // to decode and a database to hold it. A 204 with no bytes, like a 304 or 404, leaves
    // audiences and settings as they were.
    if (auto audience = hasBody && data && !data->empty() && database ? parts_.audience() : nullptr) {
        auto identity = parts_.identity();
        const auto appIDFromDOZ = identity ? identity->appIDFromDOZ() : std::nullopt;
        auto config = DAVRemoteConfig::current();
        (void)database->performTransaction(
            [&] { return DAVTakeInRemoteConfigData(*data, appIDFromDOZ, *audience, *config); });
    }
    // Only the storing of the fetch time chooses between these two outcomes; what became of the
    // body shows in the log alone.
    return stored ? Outcome::Fetched : Outcome::FetchedButTimeNotStored;
}

bool DAVTakeInRemoteConfigData(const foundation::Data& body, const std::optional<std::string>& appIDFromDOZ,
                               DAVAudience& audience, DAVRemoteConfig& remoteConfig) {
    auto monitor = DAVMeasurementMonitor();
    auto config = DAVPBMeasurementConfig::initWithBuffer(body);
    // Both checks come before anything is changed, so a body that does not decode or names another
    // app is refused with the evaluator and the settings untouched.
    if (!config || !config->protoBuffer()) {
        monitor->logWithLevel(1, 23135, "Configuration data is invalid.");
        return false;
    }
    // Without an ID on either side nothing says the configuration is this app's.
    const auto configAppID = NANOGetString(config, DAVPBMeasurementConfig::doz_app_id);
    if (!configAppID || !appIDFromDOZ || *configAppID != *appIDFromDOZ) {
        monitor->logWithLevel(1, 23136, "Configuration does not have valid Vazuru App ID.");
        return false;
    }
    // A configuration without audiences is passed on as an empty list rather than skipped, so the
    // evaluator hears of it too. The array has to be read before the field is cleared below.
    auto audiences = NANOGetArray(config, DAVPBMeasurementConfig::audiences, &DAVPBAudience::messageClass());
    if (!audience.updateAudiences(audiences.value_or(foundation::Array{}))) {
        monitor->logWithLevel(1, 23137, "Failed to update audiences with new server configuration", Value(body));
        return false;
    }
    // The evaluator has the audiences by now; clearing them means the remote configuration
    // receives the message without them.
    NANOClearField(config, DAVPBMeasurementConfig::audiences);
    // A failure here comes after the audiences were updated, which is why false must make the
    // caller's transaction roll back.
    if (!remoteConfig.updateMeasurementConfig(config)) {
        monitor->logWithLevel(1, 23138, "Failed to update configuration with new server configuration", Value(body));
        return false;
    }
    return true;
}
