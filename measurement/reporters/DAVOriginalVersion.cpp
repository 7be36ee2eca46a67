/*
 * Answers whether the main bundle's version equals the original application version recorded in
 * the store receipt. The first call does the reading and comparing under a mutex, and later calls
 * return the remembered answer. The function is registered with the engine at load.
 */
#include "measurement/reporters/DAVOriginalVersion.h"

#include <mutex>
#include <optional>

#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVParseVersion.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/reporters/DAVReceiptFields.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NeverDestroyed.h"

namespace {

using foundation::Value;

struct OriginalVersionAnswer {
    dispatch::Mutex mutex;
    // Empty means not yet asked, which keeps a remembered false distinct from no answer. A false
    // caused by an unreadable receipt is remembered too, until the reset.
    std::optional<bool> answer GUARDED_BY(mutex);
};

OriginalVersionAnswer& originalVersionAnswer() {
    static foundation::NeverDestroyed<OriginalVersionAnswer> shared;
    return *shared;
}

bool readOriginalVersion() {
    if (DAVAEU::isNOD() || DAVAEU::isASRS()) return true;
    auto monitor = DAVMeasurement::monitor();
    auto path = DAVAEU::appStoreRURL();
    auto receipt = path ? foundation::FileManager::contentsAtPath(*path) : std::nullopt;
    if (!receipt) {
        monitor->logWithLevel(5, 39002, "Version data is nil");
        return false;
    }
    if (receipt->empty()) {
        monitor->logWithLevel(5, 39004, "Version data is empty");
        return false;
    }
    auto value = DAVOriginalApplicationVersion(*receipt);
    const size_t length = value ? value->size() : 0;
    // The value starts with a tag byte and a length byte, so at least 3 bytes are needed to hold
    // any text.
    if (length <= 2) {
        monitor->logWithLevel(5, 39006, "V data is too short. Length", Value(int64_t(length)));
        return false;
    }
    const uint8_t tag = (*value)[0], textLength = (*value)[1];
    if (tag != 12) monitor->logWithLevel(5, 39007, "V data byte 0 is wrong. Value", Value(int64_t(tag)));
    // For "1.0" the value has 5 bytes: 12, 3 and the three characters. A wrong tag or length is
    // only logged; the comparison below still decides.
    if (textLength != length - 2) {
        monitor->logWithLevel(5, 39008, "V data byte 1 is wrong. Value, expected", Value(int64_t(textLength)),
                              Value(int64_t(length - 2)));
    }
    const std::string originalVersion(value->begin() + 2, value->end());
    auto bundleVersion = foundation::Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleVersion");
    // The text must match exactly, so "1.0" and "1.0.0" differ. A missing or non-string bundle
    // version gives false.
    return bundleVersion && bundleVersion->isString() && bundleVersion->stringOr() == originalVersion;
}

struct ParseVersionRegistrar {
    ParseVersionRegistrar() { DAVRegisterParseVersion(&DAVComputeParseVersion); }
};
const ParseVersionRegistrar registeredParseVersion;

}  // namespace

bool DAVComputeParseVersion() {
    auto& shared = originalVersionAnswer();
    // Held during the read as well, so simultaneous first callers wait for one result instead of
    // each reading the receipt.
    dispatch::MutexLock lock(shared.mutex);
    if (!shared.answer) shared.answer = readOriginalVersion();
    return *shared.answer;
}

void DAVOriginalVersionResetForTesting() {
    auto& shared = originalVersionAnswer();
    dispatch::MutexLock lock(shared.mutex);
    shared.answer.reset();
}
