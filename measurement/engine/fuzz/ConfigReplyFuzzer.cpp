// Takes arbitrary bytes in as the body of a configuration reply, as the engine does after a
// 200 or 204. Nothing may crash; a body that is taken in names the app, and afterwards every
// setting answers within its bounds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "measurement/engine/DAVConfigFetch.h"
#include "measurement/engine/fuzz/FuzzEngine.h"
#include "measurement/foundation/DAVFilePaths.h"

using measurementfuzz::check;

namespace {

constexpr const char kAppID[] = "1:fuzz";

// Made once and kept for the process (the configuration holds its database weakly).
std::shared_ptr<DAVDatabase>* database;
std::shared_ptr<DAVAppMetadataTable>* appMetadata;
std::shared_ptr<DAVRemoteConfig>* remoteConfig;
DAVAudience* audience;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    measurementfuzz::useScratchContainer("config-reply-fuzzer");
    database =
        new std::shared_ptr<DAVDatabase>(DAVDatabase::create(kDAVDatabaseFileName, nullptr, dispatch::Queue::main()));
    check(*database != nullptr, "the database opens");
    appMetadata = new std::shared_ptr<DAVAppMetadataTable>(std::make_shared<DAVAppMetadataTable>(**database));
    remoteConfig = new std::shared_ptr<DAVRemoteConfig>(DAVRemoteConfig::initWithAppID(kAppID, *appMetadata));
    check(*remoteConfig != nullptr, "the configuration is made");
    audience = new DAVAudience();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const foundation::Data body(data, data + size);
    DAVRemoteConfig& config = **remoteConfig;
    bool taken = false;
    (void)(*database)->performTransaction([&] {
        taken = DAVTakeInRemoteConfigData(body, std::string(kAppID), *audience, config);
        return taken;
    });
    if (taken) measurementfuzz::checkSettingsWithinBounds(config);
    measurementfuzz::waitForReports();
    return 0;
}
