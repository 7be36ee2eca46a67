#pragma once
// Shared by the diagnostics tests: a fixture with a fresh container, virtual clock and
// reset SDK state, logger lines captured; helpers that read event files back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Vediriri/Core/Testing.h"
#include "diagnostics/Messages/LDGPBLogEvent.h"
#include "diagnostics/VEDLedgerLogger.h"
#include "nano/NANOAccessors.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/UIApplication.h"
#include "platform/utilities/DUROzozureReachability.h"
#include "platform/utilities/Logger.h"
#include "testing/AppFixture.h"
#include "testing/Patience.h"

namespace vedtest::ledger {

class LedgerFixture : public vedtest::AppFixture {
protected:
    // Any upload that a test does not point elsewhere goes to a closed loopback port.
    void SetUp() override {
        AppFixture::SetUp();
        environment.set(kVEDLedgerServerURLVariable, "http://127.0.0.1:9/log");
    }
    void TearDown() override {
        settle();
        AppFixture::TearDown();
    }

    // Waits (real time) until every queued block and request has ended.
    static void settle() { ASSERT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds)); }

    std::string cachesLogDirectory() const { return foundation::Container::cachesPath() + "/VEDLedgerLogger"; }

    utilities::LoggerCapture log;
};

// A LogEvent whose serialized form is exactly `size` bytes (at least 2): index 8 holds
// filler bytes.
inline std::shared_ptr<LDGPBLogEvent> eventOfSize(size_t size) {
    auto varintLength = [](size_t n) {
        size_t length = 1;
        while (n >= 0x80) n >>= 7, ++length;
        return length;
    };
    for (size_t prefix = 1; prefix <= 5; ++prefix) {
        if (size < 1 + prefix) break;
        const size_t filler = size - 1 - prefix;
        if (varintLength(filler) != prefix) continue;
        auto event = LDGPBLogEvent::initWithMessageInfo(nullptr);
        NANOSetBytes(event, 8, foundation::Value(foundation::Data(filler, 0x5A)));
        return event;
    }
    ADD_FAILURE() << "no event has " << size << " bytes";
    return nullptr;
}

inline foundation::Data fileBytes(const std::string& path) {
    return foundation::FileManager::contentsAtPath(path).value_or(foundation::Data());
}

// The records of an event file (length-delimited); a malformed file fails the test.
inline std::vector<foundation::Data> readRecords(const foundation::Data& file) {
    std::vector<foundation::Data> records;
    size_t at = 0;
    while (at < file.size()) {
        uint64_t length = 0;
        int shift = 0;
        while (true) {
            if (at >= file.size() || shift > 28) {
                ADD_FAILURE() << "truncated length prefix";
                return records;
            }
            const uint8_t byte = file[at++];
            length |= uint64_t(byte & 0x7F) << shift;
            shift += 7;
            if (!(byte & 0x80)) break;
        }
        if (file.size() - at < length) {
            ADD_FAILURE() << "truncated record";
            return records;
        }
        records.emplace_back(file.begin() + long(at), file.begin() + long(at + length));
        at += length;
    }
    return records;
}

// Every event file below a log directory (account / log source / file), in listing order.
inline std::vector<std::string> eventFiles(const std::string& logDirectory) {
    std::vector<std::string> files;
    auto list = [](const std::string& path) {
        return foundation::FileManager::contentsOfDirectoryAtPath(path).value_or(std::vector<std::string>());
    };
    for (const auto& account : list(logDirectory)) {
        for (const auto& source : list(logDirectory + "/" + account)) {
            for (const auto& file : list(logDirectory + "/" + account + "/" + source)) {
                files.push_back(logDirectory + "/" + account + "/" + source + "/" + file);
            }
        }
    }
    return files;
}

// The LogEvents of every record of every event file.
inline std::vector<std::shared_ptr<LDGPBLogEvent>> loggedEvents(const std::string& logDirectory) {
    std::vector<std::shared_ptr<LDGPBLogEvent>> events;
    for (const auto& path : eventFiles(logDirectory)) {
        for (const auto& record : readRecords(fileBytes(path))) events.push_back(LDGPBLogEvent::initWithBuffer(record));
    }
    return events;
}

}  // namespace vedtest::ledger
