/*
 * Exercises the keychain's password items from the calls down to the store file: adding, finding,
 * replacing, updating and deleting, then file permissions, damage, interrupted writes and a second
 * process. Small builders make the queries, leaving out whatever is not to be matched on. Several
 * file tests write the store's bytes themselves, then go through the public calls and look at what
 * is left on disk. Injected failures are held by scoped objects, so a check that needs the call to
 * work must come after the block holding its failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/foundation/Container.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/security/SecItem.h"
#include "platform/security/Testing.h"
#include "platform/security/testing/ChildProcess.h"
#include "testing/AppFixture.h"
#include "testing/Bytes.h"

using namespace security;
using foundation::Data;
using foundation::Dictionary;
using foundation::Value;

namespace {

using vedtest::bytes;

// An empty service or account is left out of the query, so password("svc", "") covers every
// account of svc. The generic value is always set: an item stored with another one is not found by
// the default gen.
Dictionary password(std::string service, std::string account, std::string generic = "gen") {
    Dictionary query{{kSecClass, kSecClassGenericPassword}, {kSecAttrGeneric, std::move(generic)}};
    if (!service.empty()) query[kSecAttrService] = std::move(service);
    if (!account.empty()) query[kSecAttrAccount] = std::move(account);
    return query;
}

// Takes query by value, so the caller's dictionary stays as it was; a key present in both takes
// extra's value.
Dictionary with(Dictionary query, const Dictionary& extra) {
    for (const auto& [key, value] : extra) query[key] = value;
    return query;
}

OSStatus addPassword(const std::string& service, const std::string& account, std::string_view data,
                     const std::string& generic = "gen") {
    return SecItemAdd(with(password(service, account, generic), {{kSecValueData, bytes(data)}}));
}

class KeychainTest : public vedtest::AppFixture {
protected:
};

TEST_F(KeychainTest, GenericPasswordsAreAddedFoundAndDeletedByTheirAttributes) {
    ASSERT_EQ(addPassword("svc", "a", "one"), errSecSuccess);
    ASSERT_EQ(addPassword("svc", "b", "two"), errSecSuccess);
    ASSERT_EQ(addPassword("other", "a", "three"), errSecSuccess);
    // Same service but another generic value, so the svc queries below that ask for gen pass it
    // by.
    ASSERT_EQ(addPassword("svc", "c", "elsewhere", "other-generic"), errSecSuccess);

    Value result;
    ASSERT_EQ(SecItemCopyMatching(with(password("svc", "b"), {{kSecReturnData, true}}), &result), errSecSuccess);
    EXPECT_EQ(result, Value(bytes("two")));

    // Left-out attributes match anything; all matches come in the order they were added.
    ASSERT_EQ(SecItemCopyMatching(
                  with(password("", "a"), {{kSecReturnData, true}, {kSecMatchLimit, kSecMatchLimitAll}}), &result),
              errSecSuccess);
    EXPECT_EQ(result, Value(foundation::Array{bytes("one"), bytes("three")}));
    ASSERT_EQ(SecItemCopyMatching(with(password("svc", ""), {{kSecReturnData, true}}), &result), errSecSuccess);
    EXPECT_EQ(result, Value(bytes("one")));  // limit one: the first added

    ASSERT_EQ(SecItemCopyMatching(with(password("svc", "a"), {{kSecReturnData, true}, {kSecReturnAttributes, true}}),
                                  &result),
              errSecSuccess);
    ASSERT_TRUE(result.isDictionary());
    EXPECT_EQ(*result.find(kSecValueData), Value(bytes("one")));
    EXPECT_EQ(*result.find(kSecAttrService), Value("svc"));
    EXPECT_EQ(*result.find(kSecAttrGeneric), Value(bytes("gen")));  // a string given for bytes is kept as UTF-8
    // No accessibility was given when adding, so this is the default the keychain filled in.
    EXPECT_EQ(*result.find(kSecAttrAccessible), Value(kSecAttrAccessibleWhenUnlocked));

    // Deletion removes every match and leaves the rest.
    EXPECT_EQ(SecItemDelete(password("svc", "")), errSecSuccess);
    EXPECT_EQ(SecItemCopyMatching(with(password("svc", ""), {{kSecReturnData, true}}), &result), errSecItemNotFound);
    EXPECT_EQ(SecItemDelete(password("svc", "")), errSecItemNotFound);
    EXPECT_EQ(SecItemCopyMatching(with(password("other", "a"), {{kSecReturnData, true}}), &result), errSecSuccess);
    EXPECT_EQ(SecItemCopyMatching(with(password("svc", "c", "other-generic"), {{kSecReturnData, true}}), &result),
              errSecSuccess);
}

TEST_F(KeychainTest, RefusesDuplicatesAndQueriesWithoutAClass) {
    ASSERT_EQ(addPassword("svc", "acc", "one"), errSecSuccess);
    // Service and account make a password itself, whatever else differs.
    EXPECT_EQ(addPassword("svc", "acc", "two", "another-generic"), errSecDuplicateItem);
    EXPECT_EQ(addPassword("svc", "acc2", "two"), errSecSuccess);

    Value result;
    // The class is required for a lookup and an addition alike, and a deletion refuses one it does
    // not handle.
    EXPECT_EQ(SecItemCopyMatching({{kSecAttrService, "svc"}, {kSecReturnData, true}}, &result), errSecParam);
    EXPECT_EQ(SecItemAdd({{kSecAttrService, "svc"}, {kSecValueData, bytes("x")}}), errSecParam);
    EXPECT_EQ(SecItemDelete({{kSecClass, "inet"}}), errSecParam);
    // Item data must be bytes; a string is refused here although the generic attribute accepts
    // one.
    EXPECT_EQ(SecItemAdd(with(password("svc", "x"), {{kSecValueData, "not bytes"}})), errSecParam);
}

TEST_F(KeychainTest, ReplacementRemovesTheMatchesAndAddsTheItemOrChangesNothing) {
    ASSERT_EQ(addPassword("svc", "acc", "old"), errSecSuccess);
    ASSERT_EQ(addPassword("svc", "taken", "kept", "other-generic"), errSecSuccess);
    // Asks for all matches and names no generic value, so an old item left beside the new one
    // would show as a second element, and the item stored with other-generic is seen too.
    auto current = [](const std::string& account) {
        Value result;
        (void)SecItemCopyMatching({{kSecClass, kSecClassGenericPassword},
                                   {kSecAttrService, "svc"},
                                   {kSecAttrAccount, account},
                                   {kSecReturnData, true},
                                   {kSecMatchLimit, kSecMatchLimitAll}},
                                  &result);  // no match leaves it null
        return result;
    };
    struct Case {
        const char* what;
        std::string account;
        OSStatus status, removal;
        Value after;
    } cases[] = {
        {"replaces", "acc", errSecSuccess, errSecSuccess, Value(foundation::Array{bytes("new")})},
        {"adds where nothing matched", "fresh", errSecSuccess, errSecItemNotFound,
         Value(foundation::Array{bytes("new")})},
        // The item of another generic value is not matched, so the new one is a duplicate.
        {"a refused addition removes nothing", "taken", errSecDuplicateItem, errSecItemNotFound,
         Value(foundation::Array{bytes("kept")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value none of the cases expects, so a call that does not set it fails the
        // check.
        OSStatus removal = 1;
        EXPECT_EQ(SecItemReplace(password("svc", c.account),
                                 with(password("svc", c.account), {{kSecValueData, bytes("new")}}), &removal),
                  c.status);
        EXPECT_EQ(removal, c.removal);
        EXPECT_EQ(current(c.account), c.after);
    }

    // An injected removal failure answers itself as the removal's status; an addition's leaves the removal's success.
    for (auto [operation, removalStatus] :
         {std::pair{KeychainOperation::Delete, errSecIO}, std::pair{KeychainOperation::Add, errSecSuccess}}) {
        const foundation::ScopedOverride failure(failureForTesting(operation), errSecIO);
        OSStatus removal = 1;
        EXPECT_EQ(SecItemReplace(password("svc", "acc"),
                                 with(password("svc", "acc"), {{kSecValueData, bytes("newer")}}), &removal),
                  errSecIO);
        EXPECT_EQ(removal, removalStatus);
    }
    // Still the value from the first case: when the addition failed, the item already matched for
    // removal had to stay in the store.
    EXPECT_EQ(current("acc"), Value(foundation::Array{bytes("new")}));
}

TEST_F(KeychainTest, UpdateChangesEveryMatchOrNothing) {
    ASSERT_EQ(addPassword("svc", "a", "one"), errSecSuccess);
    ASSERT_EQ(addPassword("svc", "b", "two"), errSecSuccess);
    // Given another accessibility, which the update by service must reach all the same and the
    // query further down must miss.
    ASSERT_EQ(
        SecItemAdd(with(password("svc", "locked"), {{kSecValueData, bytes("three")},
                                                    {kSecAttrAccessible, kSecAttrAccessibleAlwaysThisDeviceOnly}})),
        errSecSuccess);
    auto data = [](const std::string& account) {
        Value result;
        // No match leaves it null.
        (void)SecItemCopyMatching(with(password("svc", account), {{kSecReturnData, true}}), &result);
        return result;
    };

    // Without an account the query matches a, b and locked, and the one update changes all three.
    EXPECT_EQ(SecItemUpdate(password("svc", ""), {{kSecValueData, bytes("new")}}), errSecSuccess);
    EXPECT_EQ(data("a"), Value(bytes("new")));
    EXPECT_EQ(data("locked"), Value(bytes("new")));

    // The accessibility is an attribute like any other: a query naming another one matches nothing.
    Dictionary whenUnlockedOnly =
        with(password("svc", "locked"), {{kSecAttrAccessible, kSecAttrAccessibleWhenUnlocked}});
    EXPECT_EQ(SecItemUpdate(whenUnlockedOnly, {{kSecValueData, bytes("x")}}), errSecItemNotFound);
    EXPECT_EQ(SecItemUpdate(password("svc", "none"), {{kSecValueData, bytes("x")}}), errSecItemNotFound);
    // Renaming b to a would make two items one.
    EXPECT_EQ(SecItemUpdate(password("svc", "b"), {{kSecAttrAccount, "a"}}), errSecDuplicateItem);
    EXPECT_EQ(SecItemUpdate(password("svc", "b"), {{kSecClass, kSecClassKey}}), errSecParam);
    EXPECT_EQ(SecItemUpdate(password("svc", "b"), {{kSecValueData, "not bytes"}}), errSecParam);
    // The refused updates left b in place, so it can still be renamed, and it takes along the data
    // set by the first update.
    EXPECT_EQ(SecItemUpdate(password("svc", "b"), {{kSecAttrAccount, "c"}}), errSecSuccess);
    EXPECT_EQ(data("c"), Value(bytes("new")));
    EXPECT_EQ(data("b"), Value());
}

TEST_F(KeychainTest, InjectedFailuresAnswerTheirStatusAndChangeNothing) {
    ASSERT_EQ(addPassword("svc", "acc", "one"), errSecSuccess);
    // These three last until the test ends; the final lookup can still work because the lookup
    // failure sits in the inner block.
    const foundation::ScopedOverride add(failureForTesting(KeychainOperation::Add), errSecMissingEntitlement);
    const foundation::ScopedOverride remove(failureForTesting(KeychainOperation::Delete), errSecIO);
    const foundation::ScopedOverride update(failureForTesting(KeychainOperation::Update), errSecIO);
    Value result;
    {
        const foundation::ScopedOverride copyMatching(failureForTesting(KeychainOperation::CopyMatching),
                                                      errSecMissingEntitlement);
        EXPECT_EQ(addPassword("svc", "new", "two"), errSecMissingEntitlement);
        EXPECT_EQ(SecItemDelete(password("svc", "acc")), errSecIO);
        EXPECT_EQ(SecItemUpdate(password("svc", "acc"), {{kSecValueData, bytes("two")}}), errSecIO);
        EXPECT_EQ(SecItemCopyMatching(with(password("svc", ""), {{kSecReturnData, true}}), &result),
                  errSecMissingEntitlement);
    }
    ASSERT_EQ(SecItemCopyMatching(
                  with(password("svc", ""), {{kSecReturnData, true}, {kSecMatchLimit, kSecMatchLimitAll}}), &result),
              errSecSuccess);
    EXPECT_EQ(result, Value(foundation::Array{bytes("one")}));
}

TEST_F(KeychainTest, TheStoreIsAPrivateFileBesideTheContainerThatOutlivesIt) {
    ASSERT_EQ(addPassword("svc", "acc", "kept"), errSecSuccess);
    std::string path = foundation::Container::keychainPath();
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The store holds secrets, so only its owner may read or write it; the mask leaves just the
    // permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // rfind from position 0 answers 0 only for a prefix. The slash keeps a sibling from counting
    // as inside: with root /a/app, the path /a/app.keys does not begin with /a/app/.
    EXPECT_NE(path.rfind(foundation::Container::rootPath() + "/", 0), 0u) << "inside the container: " << path;

    // Deleting the container (a reinstall) keeps the keychain.
    ASSERT_TRUE(foundation::FileManager::removeItemAtPath(foundation::Container::rootPath()));
    Value result;
    ASSERT_EQ(SecItemCopyMatching(with(password("svc", "acc"), {{kSecReturnData, true}}), &result), errSecSuccess);
    EXPECT_EQ(result, Value(bytes("kept")));
}

// Builds a store file in the sealed form: the contents as a binary property list, beside their
// SHA-256. A digest passed in replaces the computed one, to make a seal that does not match;
// nothing is answered when the contents cannot be encoded.
std::optional<Data> sealedStore(const Value& contents, std::optional<Data> digest = std::nullopt) {
    auto bytes = contents.toPropertyList(Value::PropertyListFormat::Binary);
    if (!bytes) return std::nullopt;
    Data seal = digest ? *digest : foundation::digest(foundation::DigestAlgorithm::SHA256, *bytes);
    return Value(Dictionary{{"contents", *bytes}, {"sha256", seal}}).toPropertyList(Value::PropertyListFormat::Binary);
}

TEST_F(KeychainTest, ADamagedStoreIsMovedAsideOnceAndTheStoreStartsEmpty) {
    const std::string path = foundation::Container::keychainPath();
    // A well-formed item, so that only the digest can condemn the file that holds it.
    const Value item(with(password("svc", "acc"), {{kSecValueData, bytes("secret")}}));
    struct Case {
        const char* name;
        std::optional<Data> file;
    };
    // The first two are no property list, the third fails the digest check, and the last two carry
    // a right digest over contents without a proper list of items, so the checks of the reader are
    // reached one after another.
    const Case cases[] = {
        {"empty", Data()},
        {"not a property list", bytes("not a property list")},
        {"a digest that does not match", sealedStore(Dictionary{{"items", foundation::Array{item}}}, Data(32, 7))},
        {"no items", sealedStore(Dictionary{{"things", foundation::Array{}}})},
        {"a malformed item", sealedStore(Dictionary{{"items", foundation::Array{Value("not an item")}}})},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(file);
        ASSERT_TRUE(foundation::FileManager::writeAtomically(path, *file, nullptr, 0600));
        foundation::LogCapture log;
        Value result;
        // The first call meets the damage, moves the file aside and finds nothing in the empty
        // store.
        EXPECT_EQ(SecItemCopyMatching(with(password("svc", "acc"), {{kSecReturnData, true}}), &result),
                  errSecItemNotFound);
        EXPECT_EQ(addPassword("svc", "acc", "new"), errSecSuccess);
        ASSERT_EQ(SecItemCopyMatching(with(password("svc", "acc"), {{kSecReturnData, true}}), &result), errSecSuccess);
        EXPECT_EQ(result, Value(bytes("new")));
        EXPECT_EQ(foundation::FileManager::contentsAtPath(path + ".corrupt"), *file) << "kept as it was";
        // One line for three calls: the later two found no file, then a sound one, and had nothing
        // to report.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find(path + ".corrupt"), std::string::npos) << log.lines()[0];
        // Clears the name for the next case, which expects its own bytes there.
        ASSERT_TRUE(foundation::FileManager::removeItemAtPath(path + ".corrupt"));
    }
}

TEST_F(KeychainTest, AStoreThatCannotBeReadOrMovedJustNowIsLeftAsItIs) {
    ASSERT_EQ(addPassword("svc", "acc", "kept"), errSecSuccess);
    const std::string path = foundation::Container::keychainPath();
    const Data sound = *foundation::FileManager::contentsAtPath(path);
    {
        // A failing disk says nothing of the file's content.
        const foundation::ScopedOverride failing(foundation::FileManager::failingReadPathForTesting(), path);
        Value result;
        EXPECT_EQ(SecItemCopyMatching(with(password("svc", "acc"), {{kSecReturnData, true}}), &result), errSecIO);
        // An addition must fail as well: taken as empty, the store would be written back with the
        // new item alone.
        EXPECT_EQ(addPassword("svc", "other", "new"), errSecIO);
    }
    EXPECT_EQ(foundation::FileManager::contentsAtPath(path), sound);
    EXPECT_FALSE(foundation::FileManager::fileExistsAtPath(path + ".corrupt"));

    ASSERT_TRUE(foundation::FileManager::writeAtomically(path, std::string_view("damaged")));
    {
        const foundation::ScopedOverride failure(foundation::FileManager::nextMoveFailureForTesting(),
                                                 foundation::Error("NSCocoaErrorDomain", 513));
        // The file is damaged and the move aside fails, so the addition stops before anything is
        // written over it.
        EXPECT_EQ(addPassword("svc", "other", "new"), errSecIO);
    }
    EXPECT_EQ(foundation::FileManager::contentsAtPath(path), bytes("damaged")) << "never overwritten";
}

TEST_F(KeychainTest, AFlippedBitIsNeverReadAsAnotherValue) {
    ASSERT_EQ(addPassword("svc", "acc", "4000123|9000456"), errSecSuccess);
    const std::string path = foundation::Container::keychainPath();
    const Data sound = *foundation::FileManager::contentsAtPath(path);
    const Value expected(foundation::Array{bytes("4000123|9000456")});
    // Asks for all passwords of the service, so a lost or doubled item or altered data would show
    // in the result.
    const Dictionary query = with(password("svc", ""), {{kSecReturnData, true}, {kSecMatchLimit, kSecMatchLimitAll}});
    size_t refused = 0;
    foundation::LogCapture log;  // a line for each store moved aside
    for (size_t bit = 0; bit < sound.size() * 8; ++bit) {
        Data flipped = sound;
        // Bits count from the lowest of each byte: bit 10 is in byte 1 with mask 1 << 2, that is
        // 4.
        flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
        // Written in place; the stream is a temporary, so it is flushed and closed before the
        // lookup that follows. After a refused pass the file is gone and is created again here.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(flipped.data()), std::streamsize(flipped.size()));
        Value result;
        OSStatus status = SecItemCopyMatching(query, &result);
        // A flip may leave the meaning unchanged; then the data must be exactly what was stored.
        if (status == errSecSuccess) {
            ASSERT_EQ(result, expected) << "bit " << bit;
            continue;
        }
        // A refused store was moved aside, so the lookup sees an empty one and does not answer an
        // I/O error.
        ASSERT_EQ(status, errSecItemNotFound) << "bit " << bit;
        ASSERT_EQ(foundation::FileManager::contentsAtPath(path + ".corrupt"), flipped) << "bit " << bit;
        ASSERT_TRUE(foundation::FileManager::removeItemAtPath(path + ".corrupt"));
        ++refused;
    }
    // Guards against a loop that passes because flips go unnoticed: of a 300-byte file's 2400
    // bits, more than 1200 must be refused.
    EXPECT_GT(refused, sound.size() * 8 / 2);
}

TEST_F(KeychainTest, AStoreWrittenBeforeTheDigestIsReadAndSealedByTheNextWrite) {
    const std::string path = foundation::Container::keychainPath();
    Dictionary item = with(password("svc", "acc"), {{kSecValueData, bytes("kept")}, {kSecAttrAccessible, "ak"}});
    // This item goes to the file directly, without the conversion an addition makes from string to
    // bytes, so the generic value is set as bytes to match what a query for gen looks for.
    item[kSecAttrGeneric] = bytes("gen");
    auto unsealed =
        Value(Dictionary{{"items", foundation::Array{Value(item)}}}).toPropertyList(Value::PropertyListFormat::Binary);
    ASSERT_TRUE(unsealed);
    ASSERT_TRUE(foundation::FileManager::writeAtomically(path, *unsealed, nullptr, 0600));

    Value result;
    ASSERT_EQ(SecItemCopyMatching(with(password("svc", "acc"), {{kSecReturnData, true}}), &result), errSecSuccess);
    EXPECT_EQ(result, Value(bytes("kept")));
    ASSERT_EQ(addPassword("svc", "second", "added"), errSecSuccess);
    auto file = foundation::FileManager::readPropertyList(path);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->find("sha256")) << "sealed by the write";
    ASSERT_EQ(SecItemCopyMatching(
                  with(password("svc", ""), {{kSecReturnData, true}, {kSecMatchLimit, kSecMatchLimitAll}}), &result),
              errSecSuccess);
    EXPECT_EQ(result, Value(foundation::Array{bytes("kept"), bytes("added")}));
}

TEST_F(KeychainTest, TemporaryFilesOfInterruptedWritesAreRemovedByTheNextCall) {
    ASSERT_EQ(addPassword("svc", "acc", "one"), errSecSuccess);
    const std::string path = foundation::Container::keychainPath();
    // Splits at the last slash: /x/store gives /x and store, from which both hidden names are
    // built in the same folder.
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string stale = folder + "/." + name + ".Ab3xYz";
    // Differs from stale only in the last part, seven characters against six; it must survive the
    // cleaning.
    const std::string unrelated = folder + "/." + name + ".notours";
    for (const auto& file : {stale, unrelated}) {
        ASSERT_TRUE(foundation::FileManager::writeAtomically(file, std::string_view("partial secrets")));
    }
    Value result;
    ASSERT_EQ(SecItemCopyMatching(with(password("svc", "acc"), {{kSecReturnData, true}}), &result), errSecSuccess);
    EXPECT_FALSE(foundation::FileManager::fileExistsAtPath(stale));
    EXPECT_TRUE(foundation::FileManager::fileExistsAtPath(unrelated));
}

// ---- A second process sees what the first stored ----

constexpr const char kChildRole[] = "VED_KEYCHAIN_TEST_CHILD";

TEST_F(KeychainTest, ItemsSurviveTheProcessThatStoredThem) {
    ASSERT_EQ(addPassword("svc", "acc", "from parent"), errSecSuccess);
    std::string root = foundation::Container::rootPath();
    // VED_CONTAINER points the child at the same container, and with it the same keychain; the
    // role variable keeps its test from skipping itself.
    ASSERT_EQ(vedtest::runTestsInChildProcess("KeychainChildProcess.*", {{"VED_CONTAINER", root}, {kChildRole, "1"}}),
              0);
    // The child found the parent's item, was refused a duplicate and added its own.
    Value result;
    // The exit status is 0 for a skipped test too, so the child's item is what shows that it ran.
    ASSERT_EQ(SecItemCopyMatching(with(password("svc", "child"), {{kSecReturnData, true}}), &result), errSecSuccess);
    EXPECT_EQ(result, Value(bytes("from child")));
}

TEST(KeychainChildProcess, SeesTheParentsItemsAndAddsItsOwn) {
    // An ordinary run of the tests includes this one, without a parent's item to find, so it needs
    // the role variable to go on.
    if (!std::getenv(kChildRole)) GTEST_SKIP() << "runs only as the child of ItemsSurviveTheProcessThatStoredThem";
    Value result;
    ASSERT_EQ(SecItemCopyMatching(with(password("svc", "acc"), {{kSecReturnData, true}}), &result), errSecSuccess);
    EXPECT_EQ(result, Value(bytes("from parent")));
    EXPECT_EQ(addPassword("svc", "acc", "again"), errSecDuplicateItem);
    EXPECT_EQ(addPassword("svc", "child", "from child"), errSecSuccess);
}

}  // namespace
