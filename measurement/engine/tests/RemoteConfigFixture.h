#pragma once
// Tests that read remote settings: downloaded configurations made from name and value
// pairs, and a remote configuration for the app ID "1:app" over the container's
// measurement database.

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "measurement/database/tests/DatabaseFixture.h"
#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/wire/DAVPBSetting.h"
#include "nano/NANOAccessors.h"

namespace vedtest::measurement {

using Settings = std::vector<std::pair<std::string, std::string>>;

// A MeasurementConfig for the app ID with the settings, in their order.
inline std::shared_ptr<DAVPBMeasurementConfig> measurementConfig(const std::string& appID, const Settings& settings) {
    auto config = DAVPBMeasurementConfig::initWithMessageInfo(nullptr);
    NANOSetString(config, DAVPBMeasurementConfig::doz_app_id, foundation::Value(appID));
    foundation::Array list;
    for (const auto& [name, value] : settings) {
        auto setting = DAVPBSetting::initWithMessageInfo(nullptr);
        NANOSetString(setting, DAVPBSetting::name, foundation::Value(name));
        NANOSetString(setting, DAVPBSetting::value, foundation::Value(value));
        list.push_back(NANOMessageValue(setting));
    }
    NANOSetArray(config, DAVPBMeasurementConfig::settings, list);
    return config;
}

class RemoteConfigFixture : public DatabaseFixture {
protected:
    static constexpr const char* kAppID = "1:app";

    void SetUp() override {
        DatabaseFixture::SetUp();
        database_ = openDatabase();
        ASSERT_TRUE(database_);
        appMetadata_ = std::make_shared<DAVAppMetadataTable>(*database_);
        remoteConfig_ = DAVRemoteConfig::initWithAppID(kAppID, appMetadata_);
        ASSERT_TRUE(remoteConfig_);
    }

    // Takes a configuration of kAppID with the settings; false when it was refused.
    bool take(const Settings& settings) {
        return remoteConfig_->updateMeasurementConfig(measurementConfig(kAppID, settings));
    }

    // Monitor reports of the code so far (the monitor logs on its own queue).
    size_t monitored(const std::string& code) {
        settle();
        return logged(code);
    }

    std::shared_ptr<DAVDatabase> database_;
    std::shared_ptr<DAVAppMetadataTable> appMetadata_;  // the remote configuration's, held here
    std::shared_ptr<DAVRemoteConfig> remoteConfig_;
};

}  // namespace vedtest::measurement
