#pragma once
// A test app whose bundle configures the core (a valid app ID), so that configure starts
// analytics through the public interface; helpers wait for the analytics layer and the
// engine and read what the engine stored.

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Vediriri/Core/VAVIze.h"
#include "measurement/database/tests/DatabaseFixture.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/interface/ZOROzaredide.h"
#include "platform/foundation/FileManager.h"
#include "testing/UnreachableEndpoints.h"

namespace vedtest::measurement {

class InterfaceFixture : public DatabaseFixture {
protected:
    static constexpr const char kAppID[] = "1:1234:ios:abcd";

    void SetUp() override {
        DatabaseFixture::SetUp();
        // The engine schedules uploads; the ones virtual time leads to stay on loopback.
        for (const auto& [variable, value] : unreachableEndpoints()) environment.set(variable, value);
        writeInfoPlist({{"CFBundleIdentifier", foundation::Value("com.example.interface")}});
        writeServicePlist({});
    }

    // The service plist: a valid app ID and the extra entries.
    void writeServicePlist(const foundation::Dictionary& extra) {
        foundation::Dictionary plist{{"VAZURU_APP_ID", foundation::Value(kAppID)},
                                     {"BUNDLE_ID", foundation::Value("com.example.interface")},
                                     {"VUR_SENDER_ID", foundation::Value("1234")}};
        for (const auto& [key, value] : extra) plist[key] = value;
        ASSERT_TRUE(foundation::FileManager::writeDictionary(bundlePath() + "/VazuruService-Info.plist", plist));
    }
    void configure() {
        VAVIze::configure();
        drain();
    }
    // Waits until the gate, "DAVAnalyticsQueue" and (once there is one) the engine's worker
    // queue have run what was queued, twice over so that work handed on is done too.
    void drain() {
        for (int round = 0; round < 2; ++round) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            ZOROzaredide::queueOperationWithBlock([done] { *done = true; });
            ASSERT_TRUE(foundation::RunLoop::main().runUntil([&done] { return done->load(); }, 60));
            if (!DAVMeasurement::hasSharedInstance()) continue;
            auto worked = std::make_shared<std::atomic<bool>>(false);
            DAVMeasurement::sharedInstance()->scheduler()->scheduleOnWorkerQueueBlockID("test",
                                                                                        [worked] { *worked = true; });
            ASSERT_TRUE(foundation::RunLoop::main().runUntil([&worked] { return worked->load(); }, 60));
        }
        settle();
    }
    // The engine's own start stores a first open and a session start; the tests leave their
    // events and properties aside (as SQL lists).
    static constexpr const char* kEngineStartEvents = "('_f', '_s', '_e')";
    static constexpr const char* kEngineStartProperties = "('_fi', '_fot', '_sid', '_sno')";
    // The stored events' names in arrival order, the engine start's own aside.
    std::vector<std::string> storedNames() {
        std::istringstream rows(sql(std::string("SELECT name FROM raw_events WHERE name NOT IN ") + kEngineStartEvents +
                                    " ORDER BY rowid;"));
        std::vector<std::string> names;
        for (std::string line; std::getline(rows, line);) names.push_back(line);
        return names;
    }
};

}  // namespace vedtest::measurement
