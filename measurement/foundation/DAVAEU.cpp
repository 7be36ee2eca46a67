/*
 * Answers questions about the process's surroundings from the main bundle, the process info and
 * classes looked up by name. Three inputs are cached in one mutex-guarded record that fills on
 * first use; bundle paths, the file check and the version text are read afresh on each call. The
 * answers build on one another: isFAS asks isNOD and isASRS first, isASRS goes through
 * appStoreRURL, and that goes through isOSSupported. Each function that takes the mutex calls no
 * other one here that does, so these chains lock it several times in turn, never nested.
 */
#include "measurement/foundation/DAVAEU.h"

#include <mutex>

#include "measurement/foundation/DAVInterop.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Text.h"
#include "platform/utilities/AppEnvironmentUtil.h"

namespace {

// The facts read once per process (none of them changes while it runs).
struct OnceReadFacts {
    dispatch::Mutex mutex;
    // The outer optional tells whether the read has happened, the inner one whether it gave a
    // model, so a failed read is remembered too and not repeated.
    std::optional<std::optional<std::string>> deviceModel GUARDED_BY(mutex);
    std::optional<int32_t> majorSystemVersion GUARDED_BY(mutex);
    std::optional<bool> executableEncrypted GUARDED_BY(mutex);
};

OnceReadFacts& facts() {
    static auto* instance = new OnceReadFacts;  // never destroyed: any thread may ask
    return *instance;
}

bool isMainExecutableEncrypted() {
    auto& once = facts();
    dispatch::MutexLock lock(once.mutex);
    if (!once.executableEncrypted) {
        once.executableEncrypted = foundation::ProcessInfo::processInfo()->isMainExecutableEncrypted();
    }
    return *once.executableEncrypted;
}

std::string lastPathComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> DAVAEU::appStoreRURL() {
    if (!isOSSupported()) return std::nullopt;
    auto bundle = foundation::Bundle::mainBundle();
    auto enabled = bundle->objectForInfoDictionaryKey(kDAVIsAppStoreReceiptURLEnabledPlistKey);
    // Only a number that is false turns the receipt off; a missing key, or a string such as "NO",
    // leaves it on.
    if (enabled && enabled->isNumber() && !enabled->boolValue()) return std::nullopt;
    return bundle->appStoreReceiptURL();
}

bool DAVAEU::isFAS() {
    // The folder check below answers yes by itself, so simulators and sandbox receipts have to be
    // ruled out before it.
    if (isNOD() || isASRS()) return false;
    const std::string& bundlePath = foundation::Bundle::mainBundle()->bundlePath();
    // Without the empty test, a missing bundle path would probe "/SC_Info" at the file system
    // root.
    if (!bundlePath.empty() && foundation::FileManager::fileExistsAtPath(bundlePath + "/SC_Info")) return true;
    if (!isMainExecutableEncrypted()) return false;
    return !foundation::Bundle::mainBundle()->pathForResource("embedded", "mobileprovision");
}

bool DAVAEU::isASRS() {
    auto receipt = appStoreRURL();
    return receipt && lastPathComponent(*receipt) == "sandboxReceipt";
}

bool DAVAEU::isNOD() {
    auto model = deviceModel();
    return model && (*model == "x86_64" || *model == "i386");
}

std::optional<std::string> DAVAEU::deviceModel() {
    auto& once = facts();
    dispatch::MutexLock lock(once.mutex);
    if (!once.deviceModel) once.deviceModel = foundation::ProcessInfo::processInfo()->machineHardwareName();
    return *once.deviceModel;
}

std::string DAVAEU::systemVersion() { return utilities::VZUAppEnvironmentUtil::systemVersion(); }

bool DAVAEU::isOSSupported() {
    std::string version = systemVersion();
    auto& once = facts();
    dispatch::MutexLock lock(once.mutex);
    if (!once.majorSystemVersion) once.majorSystemVersion = foundation::intValue(version);
    // "7.0" gives 7 and passes, "6.1.3" gives 6 and does not.
    return *once.majorSystemVersion > 6;
}

bool DAVAEU::isAEX() { return foundation::Bundle::mainBundle()->bundlePath().ends_with(".appex"); }

runtime::Id DAVAEU::sharedApplication() {
    if (isAEX()) return nullptr;
    auto cls = DAVClassResponding(kDAVApplicationClassName, kDAVApplicationSharedApplicationSelector);
    return cls ? cls->invoke<runtime::Id()>(kDAVApplicationSharedApplicationSelector) : nullptr;
}

void DAVAEU::resetForTesting() {
    auto& once = facts();
    dispatch::MutexLock lock(once.mutex);
    once.deviceModel.reset();
    once.majorSystemVersion.reset();
    once.executableEncrypted.reset();
}

bool DAVIsAppActive() {
    auto reporter = DAVSharedInstanceOfClass(kDAVScreenViewReporterClassName);
    if (!DAVObjectResponds(reporter, kDAVScreenViewReporterIsAppActiveSelector)) return false;
    return runtime::invoke<bool()>(*reporter, kDAVScreenViewReporterIsAppActiveSelector);
}
