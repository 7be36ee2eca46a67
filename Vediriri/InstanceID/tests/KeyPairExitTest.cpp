// An app may quit while the keychain queue still makes or stores a key pair (during its
// first launch, say): that work must never bring the process down on its way out, so
// nothing may tear OpenSSL down under it. The test binary loads a library that sets
// OpenSSL up while it loads (the fakes' web server), as the SDK host does.

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "InstanceIDTestFixture.h"
#include "Vediriri/InstanceID/VIVUrudorodIZKeychain.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/security/testing/ChildProcess.h"
#include "testing/Patience.h"
#include "testing/TemporaryFolder.h"

namespace {

constexpr const char kChildRole[] = "VED_IID_EXIT_CHILD";

TEST(KeyPairExitTest, AProcessEndingWhileKeyPairsAreMadeAndStoredExitsCleanly) {
    const vedtest::TemporaryFolder folder("keypair-exit");
    EXPECT_EQ(vedtest::runTestsInChildProcess("KeyPairExitChildProcess.*",
                                              {{"VED_CONTAINER", folder.path() + "/container"}, {kChildRole, "1"}}),
              0);
}

// What the child's background thread has done, shared with the end of its exit.
struct Progress {
    dispatch::Mutex mutex;
    dispatch::Condition changed;
    int made = 0;          // pairs made and stored
    bool failed = false;   // a pair could not be made
    bool exiting = false;  // the child has begun to exit
};

Progress& progress() {
    static foundation::NeverDestroyed<Progress> shared;
    return *shared;
}

// Runs at the very end of the exit, after the exit handlers and static destructors (the
// libraries' clean-up among them): pairs must still be made and stored then.
__attribute__((destructor)) void madePairsUntilTheEnd() {
    auto& shared = progress();
    dispatch::MutexLock lock(shared.mutex);
    if (!shared.exiting) return;
    const int madeBefore = shared.made;
    const bool madeMore = shared.changed.wait_for(lock, std::chrono::duration<double>(vedtest::kHangSeconds),
                                                  [&] { return shared.failed || shared.made >= madeBefore + 2; });
    if (!madeMore || shared.failed) _exit(3);
}

// Pairs are made and stored one after another, without pause, on a background thread; the
// process exits once the first one is stored, while the next ones are under way.
TEST(KeyPairExitChildProcess, ExitsWhileKeyPairsAreMadeAndStored) {
    if (!std::getenv(kChildRole)) GTEST_SKIP() << "runs only as the child of KeyPairExitTest";
    // OpenSSL's own clean-up at exit would free what the pairs still being made use.
    ASSERT_EQ(OPENSSL_atexit([] { _exit(4); }), 1);
    static foundation::NeverDestroyed<vedtest::PremadeKeys> keys;
    dispatch::globalQueue()->async([] {
        auto keychain = VIVUrudorodIZKeychain::sharedInstance();
        for (int pair = 0;; ++pair) {
            const std::string tag = "com.example.exit." + std::to_string(pair);
            const bool made = keychain->generateKeyPairWithPrivateTag(tag + ".private", tag + ".public")->isValid();
            auto& shared = progress();
            dispatch::MutexLock lock(shared.mutex);
            ++shared.made;
            shared.failed = shared.failed || !made;
            shared.changed.notify_all();
        }
    });
    auto& shared = progress();
    dispatch::MutexLock lock(shared.mutex);
    ASSERT_TRUE(shared.changed.wait_for(lock, std::chrono::duration<double>(vedtest::kHangSeconds),
                                        [&] { return shared.made > 0; }));
    ASSERT_FALSE(shared.failed);
    shared.exiting = true;
    lock.unlock();
    std::exit(0);
}

}  // namespace
