// A process that replaces the check-in credentials is killed at random points, again and
// again: the keychain must hold the old credentials or the new ones after every kill,
// never neither, stay readable, and lose the temporary files of cut-short writes.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "Vediriri/InstanceID/VIVUrudorodIZAuthKeychain.h"
#include "Vediriri/InstanceID/VIVUrudorodIZCheckinStore.h"
#include "Vediriri/InstanceID/tests/InstanceIDTestFixture.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/RunLoop.h"
#include "platform/security/SecItem.h"
#include "testing/Bytes.h"
#include "testing/KilledChild.h"
#include "testing/Patience.h"
#include "testing/TemporaryFolder.h"

namespace vedtest {
namespace {

using foundation::Data;
using foundation::Dictionary;

// 200 kills in all, in shards that run side by side.
constexpr int kShards = 4;
constexpr int kKillsPerShard = 50;
// The child reports each replacement and is killed inside the one after its first or second.
constexpr int kMostReports = 2;

using vedtest::bytes;

const Data kOldCredentials = bytes("4000123|9000456");
const Data kNewCredentials = bytes("4000124|9000457");

// Replaces the credentials as the check-in store does and waits for the keychain's answer.
void storeCredentials(const Data& credentials) {
    VIVUrudorodIZAuthKeychain keychain(kVIVUrudorodIZCheckinKeychainGeneric);
    bool stored = false;
    keychain.setData(credentials, kVIVUrudorodIZCheckinKeychainService, std::nullopt, instanceid::kBundleIdentifier,
                     [&](foundation::ErrorPtr) { stored = true; });
    (void)foundation::RunLoop::main().runUntil([&] { return stored; }, kHangSeconds);
}

// No app fixture: the test process must stay on one thread to fork its children, so it
// only installs a container of its own and uses the keychain store directly. The store
// lives in memory (/dev/shm): a kill tests what a process leaves, not what a power cut
// does, and the children's disk syncs would only make the test slow.
class CredentialReplacement : public ::testing::TestWithParam<int> {
protected:
    Dictionary query(bool data) const {
        Dictionary query = VIVUrudorodIZAuthKeychain::keychainQueryForService(
            kVIVUrudorodIZCheckinKeychainService, instanceid::kBundleIdentifier, kVIVUrudorodIZCheckinKeychainGeneric);
        if (data) {
            query[security::kSecReturnData] = true;
            query[security::kSecMatchLimit] = security::kSecMatchLimitAll;
        }
        return query;
    }

private:
    vedtest::ScratchContainer container_{"ved-credential-kill", vedtest::Medium::memory};
};

// The test process itself stays on one thread (it reads and writes the keychain store
// directly), so it can fork the children that replace.
TEST_P(CredentialReplacement, AProcessKilledWhileReplacingLeavesTheOldOrTheNewCredentials) {
    Dictionary seed = query(false);
    seed[security::kSecValueData] = kOldCredentials;
    ASSERT_EQ(security::SecItemAdd(seed), security::errSecSuccess);
    const unsigned randomSeed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(randomSeed));
    std::mt19937 random(randomSeed);
    const std::filesystem::path keychainPath = foundation::Container::keychainPath();
    const std::string temporaryPrefix = "." + keychainPath.filename().string() + ".";

    for (int kill = 0; kill < kKillsPerShard; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const bool killed = killChildAtRandom(
            [](const ProgressSignal& progress) {
                for (long round = 0;; ++round) {
                    storeCredentials(round % 2 == 0 ? kNewCredentials : kOldCredentials);
                    progress();
                }
            },
            1, kMostReports, random);
        ASSERT_TRUE(killed);

        foundation::Value found;
        ASSERT_EQ(security::SecItemCopyMatching(query(true), &found), security::errSecSuccess);
        ASSERT_EQ(found.array()->size(), 1u);
        const Data& credentials = *found.array()->front().data();
        ASSERT_TRUE(credentials == kOldCredentials || credentials == kNewCredentials);
        // A write cut short leaves its temporary copy of the store; the read above removed it.
        for (const auto& entry : std::filesystem::directory_iterator(keychainPath.parent_path())) {
            ASSERT_NE(entry.path().filename().string().rfind(temporaryPrefix, 0), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, CredentialReplacement, ::testing::Range(0, kShards));

}  // namespace
}  // namespace vedtest
