/*
 * Checks how check-in credentials are parsed, saved, loaded, judged by age, migrated and removed.
 * A record is split in two: the id and secret go to a keychain item as "id|secret", and the other
 * values go to a plist in the library directory. The fixture reads and writes both places
 * directly, so a test can prepare or inspect them without the store it checks. Keychain writes and
 * removals answer through callbacks, so the helpers pump the run loop until a flag is set. The
 * last tests go through the store facade, whose creation alone starts the clean-up or the
 * migration.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "Vediriri/InstanceID/VIVUrudorodIZCheckinPreferences.h"
#include "Vediriri/InstanceID/VIVUrudorodIZCheckinStore.h"
#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/VIVUrudorodIZStore.h"
#include "Vediriri/InstanceID/tests/StoreFixture.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/security/Testing.h"
#include "testing/Bytes.h"

using foundation::Data;
using foundation::Dictionary;
using foundation::Value;
using Preferences = VIVUrudorodIZCheckinPreferences;

namespace {

using vedtest::bytes;

TEST(CheckinPreferences, KeychainFormNeedsExactlyTwoNonEmptyParts) {
    // Empty parts count. "a||b" splits into three parts with an empty one in the middle, so a
    // parser that skipped empty parts would wrongly accept it as "a" and "b".
    struct Case {
        const char* content;
        bool parsed;
    } cases[] = {
        {"4000123|9000456", true},
        {"4000123", false},
        {"a||b", false},
        {"a|b|c", false},
        {"a|", false},
        {"|b", false},
        {"|", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto preferences = Preferences::preferencesFromKeychainContents(c.content);
        EXPECT_EQ(preferences != nullptr, c.parsed) << c.content;
    }
    auto parsed = Preferences::preferencesFromKeychainContents("4000123|9000456");
    EXPECT_EQ(parsed->deviceID(), "4000123");
    EXPECT_EQ(parsed->secretToken(), "9000456");
    EXPECT_EQ(parsed->checkinKeychainContent(), "4000123|9000456");
    // Writing obeys the same rule as reading. An id of "a|b" with secret "2" would give "a|b|2",
    // which reads back as three parts, so no content is produced.
    EXPECT_FALSE(Preferences::checkinKeychainContent("a|b", 2));
    EXPECT_FALSE(Preferences("4000123", "").checkinKeychainContent());
}

TEST(CheckinPreferences, PlistFormHasFiveEntriesAndNoCredentials) {
    Preferences preferences("1", "2");
    preferences.updateWithCheckinPlistContents({
        {kVIVUrudorodIZDigestStringKey, Value("digest")},
        {kVIVUrudorodIZVersionInfoStringKey, Value("version")},
        {kVIVUrudorodIZLastCheckinTimeKey, Value(int64_t(1'700'000'000'123))},
        {kVIVUrudorodIZVServicesDictionaryKey, Value(Dictionary{{"a", Value("b")}})},
        {kVIVUrudorodIZDeviceDataVersionKey, Value(7)},  // the wrong kind is ignored
        {kVIVUrudorodIZDeviceAuthIdKey, Value("other")},
    });
    // The auth id entry "other" in the plist contents does not replace the id given to the
    // constructor.
    EXPECT_EQ(preferences.deviceID(), "1");
    // The refused data version still appears, as an empty string, which keeps the number of
    // entries at five. That number matters, because loading weighs plist credentials by how many
    // entries the plist has.
    EXPECT_EQ(preferences.checkinPlistContents(),
              (Dictionary{
                  {kVIVUrudorodIZDigestStringKey, Value("digest")},
                  {kVIVUrudorodIZVersionInfoStringKey, Value("version")},
                  {kVIVUrudorodIZDeviceDataVersionKey, Value("")},
                  {kVIVUrudorodIZLastCheckinTimeKey, Value(int64_t(1'700'000'000'123))},
                  {kVIVUrudorodIZVServicesDictionaryKey, Value(Dictionary{{"a", Value("b")}})},
              }));
    preferences.reset();
    EXPECT_FALSE(preferences.hasCheckinInfo());
    EXPECT_EQ(preferences.lastCheckinTimestampMillis(), 0);
    EXPECT_TRUE(preferences.vServicesData().empty());
}

// Gives each test a library directory and helpers that reach the plist and the keychain items
// without going through the store object being tested.
class CheckinStore : public vedtest::instanceid::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // plistPath() is built from this value, so it is usable only after SetUp() has run.
        libraryPath_ = createLibraryDirectory();
    }

    // The file name has to match the "g-checkin" that newStore() passes, or the tests would look
    // at a different file from the one the store uses.
    std::string plistPath() const { return libraryPath_ + "/g-checkin.plist"; }
    // Returns a separate object on each call, so a load through a second store cannot lean on
    // members that the first one filled while saving.
    std::shared_ptr<VIVUrudorodIZCheckinStore> newStore() {
        return std::make_shared<VIVUrudorodIZCheckinStore>("g-checkin", kVIVUrudorodIZSubDirectoryName);
    }

    // Writes a keychain item of the check-in generic and waits for it.
    void putItem(const std::string& service, const std::string& account, std::string_view content) {
        VIVUrudorodIZAuthKeychain keychain(kVIVUrudorodIZCheckinKeychainGeneric);
        bool done = false;
        // The callback drops the error and only marks the end, so a failed write shows up in a
        // test's later checks and not here. It captures a local by reference, which is why the
        // function waits before it returns.
        keychain.setData(bytes(content), service, std::nullopt, account, [&](foundation::ErrorPtr) { done = true; });
        // ASSERT_TRUE leaves only this helper. After a timeout the failure is recorded, but the
        // calling test carries on.
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }
    void putCurrentItem(std::string_view content) {
        putItem(kVIVUrudorodIZCheckinKeychainService, vedtest::instanceid::kBundleIdentifier, content);
    }
    void putLegacyItem(std::string_view content) {
        putItem(kVIVUrudorodIZLegacyCheckinKeychainService, kVIVUrudorodIZLegacyCheckinKeychainAccount, content);
    }
    // What the keychain itself holds (a fresh cache reads it).
    std::optional<Data> keychainItem(const std::string& service, const std::string& account) {
        return VIVUrudorodIZAuthKeychain(kVIVUrudorodIZCheckinKeychainGeneric).dataForService(service, account);
    }
    std::optional<Data> currentItem() {
        return keychainItem(kVIVUrudorodIZCheckinKeychainService, vedtest::instanceid::kBundleIdentifier);
    }
    std::optional<Data> legacyItem() {
        return keychainItem(kVIVUrudorodIZLegacyCheckinKeychainService, kVIVUrudorodIZLegacyCheckinKeychainAccount);
    }

    // Turns the callback into a return value, where null means that no error was reported. A
    // timeout also returns null but fails the test through EXPECT_TRUE; the ASSERT form cannot be
    // used in a function that returns a value.
    foundation::ErrorPtr save(VIVUrudorodIZCheckinStore& store, const std::shared_ptr<Preferences>& preferences) {
        bool done = false;
        foundation::ErrorPtr error;
        store.saveCheckinPreferences(preferences, [&](foundation::ErrorPtr e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return error;
    }

    // Takes milliseconds, whereas the test clock is set in seconds, so callers multiply by 1000.
    std::shared_ptr<Preferences> recordWithTime(int64_t millis) {
        auto preferences = std::make_shared<Preferences>("4000123", "9000456");
        preferences->updateWithCheckinPlistContents({{kVIVUrudorodIZLastCheckinTimeKey, Value(millis)}});
        return preferences;
    }

private:
    std::string libraryPath_;
};

TEST_F(CheckinStore, SavedRecordLoadsBackFromKeychainAndPlist) {
    auto preferences = std::make_shared<Preferences>("4000123", "9000456");
    preferences->updateWithCheckinPlistContents(
        {{kVIVUrudorodIZDigestStringKey, Value("d")}, {kVIVUrudorodIZLastCheckinTimeKey, Value(int64_t(42'000))}});
    EXPECT_FALSE(save(*newStore(), preferences));
    EXPECT_EQ(currentItem(), bytes("4000123|9000456"));
    auto plist = foundation::FileManager::readDictionary(plistPath());
    ASSERT_TRUE(plist);
    // Only the digest and the time were set, yet there are five entries, since unset values are
    // written too.
    EXPECT_EQ(plist->size(), 5u);
    EXPECT_FALSE(plist->count(kVIVUrudorodIZDeviceAuthIdKey) || plist->count(kVIVUrudorodIZSecretTokenKey));

    // A second store has to join the halves again: the id and secret from the keychain, the digest
    // and time from the plist.
    auto loaded = newStore()->cachedCheckinPreferences();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->deviceID(), "4000123");
    EXPECT_EQ(loaded->secretToken(), "9000456");
    EXPECT_EQ(loaded->digest(), "d");
    EXPECT_EQ(loaded->lastCheckinTimestampMillis(), 42'000);
}

TEST_F(CheckinStore, SavingARecordWithoutSecretFailsBeforeTouchingAnything) {
    auto error = save(*newStore(), std::make_shared<Preferences>("4000123", ""));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kVIVUrudorodIZDomain);
    EXPECT_EQ(error->code, kVIVUrudorodIZErrorCodeMissingCheckin);
    // The absent plist shows that the missing secret is noticed before the first write, so no half
    // of a record is left behind.
    EXPECT_FALSE(foundation::FileManager::fileExistsAtPath(plistPath()));
    EXPECT_EQ(messagesWithCode(kVIVUrudorodIZMessageCodeCheckinStore000).size(), 1u);
}

TEST_F(CheckinStore, AFailedPlistWriteRemovesTheKeychainCredentialsAndReportsAnError) {
    putCurrentItem("1|2");
    ASSERT_TRUE(foundation::FileManager::createDirectoryAtPath(plistPath(), true));  // the write cannot replace it
    auto error = save(*newStore(), std::make_shared<Preferences>("4000123", "9000456"));
    ASSERT_TRUE(error);
    EXPECT_EQ(messagesWithCode(kVIVUrudorodIZMessageCodeCheckinStore003),
              std::vector<std::string>{"Failed to save checkin plist contents.Will delete auth credentials"});
    // A failed save must not leave credentials without their plist. The removal may end after the
    // save has reported its error, so the test waits for it.
    ASSERT_TRUE(pumpUntil([&] { return !currentItem(); }));
}

TEST_F(CheckinStore, PreCachedCredentialsAreNotWrittenAgain) {
    // This item differs from the record on purpose. If the save wrote the keychain despite the
    // flag, the last check would find "4000123|9000456" instead of "1|2".
    putCurrentItem("1|2");
    auto preferences = std::make_shared<Preferences>("4000123", "9000456");
    preferences->setHasPreCachedAuthCredentials(true);
    EXPECT_FALSE(save(*newStore(), preferences));
    EXPECT_TRUE(foundation::FileManager::fileExistsAtPath(plistPath()));
    EXPECT_EQ(currentItem(), bytes("1|2"));
}

// With a readable keychain item, the plist's credentials win in the case where it has six entries
// and holds both of them. With five entries, or only one credential, the keychain's stay. Without
// a readable item, both plist credentials are enough even with five entries, while a single one
// gives no record.
TEST_F(CheckinStore, KeychainAndPlistCredentialsFollowTheirPrecedence) {
    Dictionary fourEntries{{kVIVUrudorodIZDigestStringKey, Value("d")},
                           {kVIVUrudorodIZVersionInfoStringKey, Value("v")},
                           {kVIVUrudorodIZDeviceDataVersionKey, Value("dv")},
                           {kVIVUrudorodIZLastCheckinTimeKey, Value(int64_t(5))}};
    // Takes its arguments by value, so merging changes copies and the shared dictionaries stay
    // intact for the next case.
    auto with = [](Dictionary base, Dictionary extra) {
        base.merge(extra);
        return base;
    };
    Dictionary plistCredentials{{kVIVUrudorodIZDeviceAuthIdKey, Value("777")},
                                {kVIVUrudorodIZSecretTokenKey, Value("888")}};
    // Three entries plus two credentials make five, one short of the six in the overriding case.
    // The version entry stays, because the loop expects "v" from each plist that yields a record.
    Dictionary threeEntries = fourEntries;
    threeEntries.erase(kVIVUrudorodIZDigestStringKey);
    struct Case {
        const char* what;
        const char* keychain;  // null: no item
        std::optional<Dictionary> plist;
        std::optional<std::string> deviceID;  // nullopt: no record
        std::optional<std::string> secret;
    } cases[] = {
        {"6-entry plist with credentials overrides the keychain", "111|222", with(fourEntries, plistCredentials), "777",
         "888"},
        {"5-entry plist with credentials leaves the keychain's", "111|222", with(threeEntries, plistCredentials), "111",
         "222"},
        {"6-entry plist with one credential leaves the keychain's", "111|222",
         with(with(fourEntries, {{"Other", Value(1)}}), {{kVIVUrudorodIZDeviceAuthIdKey, Value("777")}}), "111", "222"},
        {"no keychain item, plist credentials", nullptr, with(fourEntries, plistCredentials), "777", "888"},
        {"no keychain item, one plist credential", nullptr,
         with(fourEntries, {{kVIVUrudorodIZSecretTokenKey, Value("888")}}), std::nullopt, std::nullopt},
        {"unreadable keychain item, plist credentials", "111||222", with(threeEntries, plistCredentials), "777", "888"},
        {"keychain only", "111|222", std::nullopt, "111", "222"},
        {"nothing", nullptr, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VIVUrudorodIZAuthKeychain keychain(kVIVUrudorodIZCheckinKeychainGeneric);
        bool removed = false;
        // The cases share one fixture, so what the previous one left is cleared first. Waiting for
        // the removal matters: a late one could delete the item that this case is about to write.
        keychain.removeItemsMatchingService(kVIVUrudorodIZCheckinKeychainService,
                                            vedtest::instanceid::kBundleIdentifier,
                                            [&](foundation::ErrorPtr) { removed = true; });
        ASSERT_TRUE(pumpUntil([&] { return removed; }));
        (void)foundation::FileManager::removeItemAtPath(plistPath());  // if any
        if (c.keychain) putCurrentItem(c.keychain);
        if (c.plist) {
            ASSERT_TRUE(foundation::FileManager::writeDictionary(plistPath(), *c.plist));
        }

        auto loaded = newStore()->cachedCheckinPreferences();
        // Past this check and the next line, both the record and the expected id exist, so the
        // dereferences below hold. A mismatch ends the whole test, not just this case.
        ASSERT_EQ(loaded != nullptr, c.deviceID.has_value());
        if (!loaded) continue;
        EXPECT_EQ(loaded->deviceID(), *c.deviceID);
        EXPECT_EQ(loaded->secretToken(), *c.secret);
        if (c.plist) {
            EXPECT_EQ(loaded->versionInfo(), "v");
        }
    }
}

TEST_F(CheckinStore, ValidityFollowsAgeAndTheStoredLocale) {
    // hasValidCheckinInfo() is more than a query: it stores the current locale when none is stored
    // or when it has changed. The same record can therefore get a different answer on the next
    // call, and the order of the calls below is part of the test.
    const int64_t nowSeconds = 1'700'000'000;
    clock().setNow(double(nowSeconds));
    auto old = recordWithTime((nowSeconds - 30 * 86'400) * 1000);

    EXPECT_FALSE(storedLocale());
    EXPECT_TRUE(old->hasValidCheckinInfo()) << "the first judgement without a stored locale ignores the age";
    EXPECT_EQ(storedLocale(), VIVUrudorodIZCurrentLocale());
    EXPECT_FALSE(old->hasValidCheckinInfo());

    // The limit is 7 * 86'400 = 604'800 seconds. An age one second below it is still valid, while
    // exactly that age has expired.
    EXPECT_TRUE(recordWithTime((nowSeconds - 604'799) * 1000)->hasValidCheckinInfo());
    EXPECT_FALSE(recordWithTime((nowSeconds - 604'800) * 1000)->hasValidCheckinInfo());

    // The override lasts until the end of the test, so the final checks also see "fr-FR".
    const foundation::ScopedOverride preferred(foundation::Locale::preferredLanguagesForTesting(), {"fr-FR"});
    // An age of zero rules out expiry, so only the changed locale can cause the refusal.
    auto young = recordWithTime(nowSeconds * 1000);
    EXPECT_FALSE(young->hasValidCheckinInfo()) << "a changed locale fails once";
    EXPECT_EQ(storedLocale(), "fr-FR");
    EXPECT_TRUE(young->hasValidCheckinInfo());

    // Brings back the state in which age is ignored, leaving the empty credentials as the reason
    // for the refusal.
    foundation::UserDefaults::standardUserDefaults()->removeObjectForKey(kVIVUrudorodIZUserDefaultsKeyLocale);
    EXPECT_FALSE(Preferences("", "").hasValidCheckinInfo()) << "no credentials: the locale is stored, no validity";
    EXPECT_EQ(storedLocale(), "fr-FR");
}

TEST_F(CheckinStore, ATimeStoredWrappedFarInThePastLoadsAsExpired) {
    // Files of earlier releases may hold a reply's 2^63 as the smallest signed value.
    clock().setNow(1'700'000'000);
    // Without a stored locale the first judgement would ignore the age, and these records would
    // pass.
    storeCurrentLocale();
    putCurrentItem("4000123|9000456");
    // The clock stands at 1'700'000'000'000 ms. Subtracting either of the first two values from
    // that exceeds the largest int64_t, so a plain signed age calculation would overflow. For -1
    // the age is 1'700'000'000'001 ms, which fits and is simply far over the limit.
    for (int64_t stored : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() + 1, int64_t(-1)}) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(
            foundation::FileManager::writeDictionary(plistPath(), {{kVIVUrudorodIZLastCheckinTimeKey, Value(stored)}}));
        auto loaded = newStore()->cachedCheckinPreferences();
        ASSERT_TRUE(loaded);
        // Loading passes the odd time through unchanged; it is the validity check that treats it
        // as expired.
        EXPECT_EQ(loaded->lastCheckinTimestampMillis(), stored);
        EXPECT_FALSE(loaded->hasValidCheckinInfo());
    }
}

TEST_F(CheckinStore, RemovingDeletesPlistCurrentAndLegacyItems) {
    auto store = newStore();
    EXPECT_FALSE(save(*store, std::make_shared<Preferences>("4000123", "9000456")));
    putLegacyItem("1|2");
    bool done = false;
    foundation::ErrorPtr error;
    store->removeCheckinPreferencesWithHandler([&](foundation::ErrorPtr e) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_FALSE(error);
    EXPECT_FALSE(foundation::FileManager::fileExistsAtPath(plistPath()));
    EXPECT_FALSE(currentItem());
    // The plist and the current item are gone by the time the handler runs, but the legacy item
    // may follow later, so it gets a wait of its own.
    ASSERT_TRUE(pumpUntil([&] { return !legacyItem(); }));
    // Asks the store that saved the record, not a new one, so a copy still held in memory would
    // show up here.
    EXPECT_FALSE(store->cachedCheckinPreferences());
}

TEST_F(CheckinStore, LegacyItemMovesOnlyOnceItsCopyIsStored) {
    putLegacyItem("111|222");
    {
        // Makes keychain adds fail until the end of this block, so that the second migration below
        // can succeed.
        const foundation::ScopedOverride failure(security::failureForTesting(security::KeychainOperation::Add), -25308);
        newStore()->migrateCheckinItemIfNeeded();
        // Migration offers no callback, and the expected outcome is that nothing changes. Running
        // the loop for a set time gives a mistaken deletion the chance to happen before the
        // checks.
        foundation::RunLoop::main().runFor(1);
    }
    EXPECT_FALSE(currentItem());
    EXPECT_EQ(legacyItem(), bytes("111|222")) << "a failed copy keeps the legacy item";

    newStore()->migrateCheckinItemIfNeeded();
    // The legacy item is deleted last, so once it is gone the copy must already exist and can be
    // checked without waiting.
    ASSERT_TRUE(pumpUntil([&] { return !legacyItem(); }));
    EXPECT_EQ(currentItem(), bytes("111|222"));
}

// ---- The store facade ----

class RecordingDelegate : public VIVUrudorodIZStoreDelegate {
public:
    void store(VIVUrudorodIZStore&, const std::shared_ptr<Preferences>& checkin) override {
        removed.push_back(checkin);
    }
    std::vector<std::shared_ptr<Preferences>> removed;
};

TEST_F(CheckinStore, AFreshInstallHandsTheOldCredentialsToTheDelegate) {
    // A keychain item without a plist is what the facade takes for a fresh install with
    // credentials left from an earlier one.
    putCurrentItem("4000123|9000456");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto store = VIVUrudorodIZStore::initWithDelegate(delegate);
    ASSERT_TRUE(pumpUntil([&] { return !delegate->removed.empty(); }));
    EXPECT_EQ(delegate->removed[0]->deviceID(), "4000123");
    EXPECT_EQ(delegate->removed[0]->secretToken(), "9000456");
    EXPECT_EQ(messagesWithCode(kVIVUrudorodIZMessageCodeStore006).size(), 1u);
    // No wait is needed: the delegate is told only after the old item has been removed.
    EXPECT_FALSE(currentItem());
    EXPECT_FALSE(store->cachedCheckinPreferences());
}

TEST_F(CheckinStore, AnExistingPlistIsNoFreshInstallAndMigratesTheLegacyItem) {
    // Saving creates the plist, which keeps the facade from treating the credentials as left over.
    EXPECT_FALSE(save(*newStore(), std::make_shared<Preferences>("4000123", "9000456")));
    putLegacyItem("4000123|9000456");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto store = VIVUrudorodIZStore::initWithDelegate(delegate);
    // Waiting for the migration to finish proves that the start-up work has run, which gives the
    // check for an uncalled delegate its meaning.
    ASSERT_TRUE(pumpUntil([&] { return !legacyItem(); }));
    EXPECT_TRUE(delegate->removed.empty());
    auto loaded = store->cachedCheckinPreferences();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->deviceID(), "4000123");
}

TEST_F(CheckinStore, FacadeRefusesEmptyTokenKeysAndManagesTheLibraryDirectory) {
    auto store = VIVUrudorodIZStore::initWithDelegate({});
    EXPECT_FALSE(store->tokenInfoWithAuthorizedEntity("", "*"));
    store->removeCachedTokenWithAuthorizedEntity("123", "");
    // The message ends in a blank because the scope is empty. The refused lookup above adds no
    // message under this code.
    EXPECT_EQ(messagesWithCode(kVIVUrudorodIZMessageCodeStore012),
              std::vector<std::string>{"Will not delete token with invalid entity: 123, scope: "});

    EXPECT_TRUE(VIVUrudorodIZStore::hasSubDirectory(kVIVUrudorodIZSubDirectoryName));
    EXPECT_FALSE(VIVUrudorodIZStore::hasSubDirectory("Vazuru/Other"));
    // "Vazuru/Other" does not exist yet, so the missing parent has to be created along the way.
    EXPECT_TRUE(VIVUrudorodIZStore::createSubDirectory("Vazuru/Other/Deep"));
    EXPECT_TRUE(VIVUrudorodIZStore::hasSubDirectory("Vazuru/Other/Deep"));
    // A plain file occupies the path, so creating a directory there must fail and be logged, not
    // pass because something already exists.
    ASSERT_TRUE(foundation::FileManager::writeAtomically(VIVUrudorodIZStore::pathForSupportSubDirectory("Vazuru/File"),
                                                         std::string_view("x")));
    EXPECT_FALSE(VIVUrudorodIZStore::createSubDirectory("Vazuru/File"));
    EXPECT_EQ(messagesWithCode(kVIVUrudorodIZMessageCodeStore001).size(), 1u);
}

}  // namespace
