/*
 * Implements the keychain calls over a vector of StoredItem that detail::transact hands to a
 * callback. A call first consults its injected failure, then checks its arguments, and only then
 * enters the transaction, where matches() selects items and isDuplicate() guards their identity.
 * New items are built by makeItem(), which brings attributes into one form so that later
 * comparisons work; SecItemUpdate edits existing items and applies the same normalising itself.
 * Pair generation turns each half into a key item and stores it through the same addItem() as the
 * other calls.
 */
#include "platform/security/SecItem.h"

#include <algorithm>
#include <string_view>

#include "platform/foundation/ResetRegistry.h"
#include "platform/security/SecRandom.h"
#include "platform/security/Testing.h"
#include "platform/security/detail/KeychainFile.h"

namespace security {
namespace {

using detail::StoredItem;
using foundation::Data;
using foundation::Dictionary;
using foundation::Value;

constexpr int kDefaultKeySize = 2048;
constexpr int kMinKeySize = 1024;
constexpr int kMaxKeySize = 4096;
constexpr OSStatus errSecInternalComponent = -2070;

// ---- Test seams ----

constexpr int kKeychainOperations = static_cast<int>(KeychainOperation::GenerateKeyPair) + 1;
// One seam per operation, indexed by the enumerator's value. The array size is computed from
// GenerateKeyPair, so that must remain the last enumerator. constinit makes the seams ready before
// any dynamic initialisation, such as that of the registrar at the end.
constinit foundation::TestSeam<OSStatus> failureSeams[kKeychainOperations];
constinit foundation::TestSeam<std::function<SecKeyRef(int bits)>> keyGeneratorSeam;

std::optional<OSStatus> injectedFailure(KeychainOperation operation) {
    return failureSeams[static_cast<int>(operation)].value();
}

// Both tests are needed: the seam may be unset, or it may hold an empty std::function, which
// throws when called.
SecKeyRef newPrivateKey(int bits) {
    auto generator = keyGeneratorSeam.value();
    return generator && *generator ? (*generator)(bits) : SecKey::generateRSA(bits);
}

// ---- Attributes ----

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Keys that say what to answer or how many, not what to match or store.
bool isControlKey(std::string_view key) { return startsWith(key, "r_") || startsWith(key, "m_"); }
// Relies on the spelling of the constants: "v_Data" and "v_Ref" carry this prefix, so any new
// value key must carry it too.
bool isValueKey(std::string_view key) { return startsWith(key, "v_"); }

bool isDataAttribute(std::string_view key) {
    return key == kSecAttrGeneric || key == kSecAttrApplicationTag || key == kSecAttrApplicationLabel;
}

// Turns a string given for a byte attribute into its bytes, so "ab" becomes 0x61 0x62. It has to
// be applied both when storing and when matching; otherwise a tag stored as bytes would not be
// found by the same tag given as a string.
Value normalised(std::string_view key, const Value& value) {
    if (isDataAttribute(key) && value.string()) return Value(Data(value.string()->begin(), value.string()->end()));
    return value;
}

// Numbers are compared by value, because a key size may be held in a different numeric form in the
// query than in the stored item.
bool attributeEquals(const Value& stored, const Value& wanted) {
    if (stored.isNumber() && wanted.isNumber()) return stored.isEqualToNumber(wanted);
    return stored == wanted;
}

// An absent key counts as false.
bool flag(const Dictionary& dictionary, std::string_view key) {
    auto found = dictionary.find(key);
    return found != dictionary.end() && found->second.boolValue();
}

std::string stringAttribute(const Dictionary& dictionary, std::string_view key) {
    auto found = dictionary.find(key);
    return found != dictionary.end() ? found->second.stringOr() : std::string();
}

bool isSupportedClass(const Dictionary& query) {
    auto itemClass = stringAttribute(query, kSecClass);
    return itemClass == kSecClassGenericPassword || itemClass == kSecClassKey;
}

bool isKeyItem(const StoredItem& item) { return stringAttribute(item.attributes, kSecClass) == kSecClassKey; }

// The key class attribute decides how the data is read: "1" means private, anything else, even a
// missing one, means public. The result can be null when the data is no such key, which makeItem()
// relies on to reject it.
SecKeyRef keyOfItem(const StoredItem& item) {
    return SecKey::createWithData(item.data,
                                  stringAttribute(item.attributes, kSecAttrKeyClass) == kSecAttrKeyClassPrivate);
}

// Every entry of the query must hold, and the first that fails ends the check. The item class has
// no branch of its own: it is stored as an attribute and compared like the others, which keeps
// passwords out of key queries.
bool matches(const StoredItem& item, const Dictionary& query) {
    for (const auto& [key, wanted] : query) {
        if (isControlKey(key)) continue;
        if (key == kSecValueData) {
            // A wanted value that is not bytes fails the match; it is not ignored.
            if (!wanted.data() || *wanted.data() != item.data) return false;
        } else if (key == kSecValueRef) {
            // A key reference is compared through its exported bytes, so a different SecKey object
            // for the same key still matches.
            auto wantedKey = wanted.objectAs<SecKey>();
            if (!wantedKey || wantedKey->externalRepresentation() != item.data) return false;
        } else {
            auto stored = item.attributes.find(key);
            if (stored == item.attributes.end() || !attributeEquals(stored->second, normalised(key, wanted)))
                return false;
        }
    }
    return true;
}

// The attributes that make an item itself: a second item with the same ones is a duplicate.
std::vector<std::string_view> identityAttributes(const StoredItem& item) {
    // The views refer to constants with static storage, so they stay valid after the return. Both
    // lists contain the item class.
    if (isKeyItem(item)) {
        return {kSecClass,       kSecAttrKeyClass,     kSecAttrApplicationLabel, kSecAttrApplicationTag,
                kSecAttrKeyType, kSecAttrKeySizeInBits};
    }
    return {kSecClass, kSecAttrService, kSecAttrAccount};
}

// An attribute missing on both sides counts as equal, on one side as different. Two passwords with
// service "s" and no account are duplicates; give one of them account "a" and they are not. The
// list comes from the first item, but the class is compared first, so items of different classes
// never count as duplicates.
bool isDuplicate(const StoredItem& a, const StoredItem& b) {
    for (auto key : identityAttributes(a)) {
        auto left = a.attributes.find(key);
        auto right = b.attributes.find(key);
        bool leftPresent = left != a.attributes.end();
        bool rightPresent = right != b.attributes.end();
        if (leftPresent != rightPresent) return false;
        if (leftPresent && !attributeEquals(left->second, right->second)) return false;
    }
    return true;
}

// The item `attributes` describes, or errSecParam.
OSStatus makeItem(const Dictionary& attributes, StoredItem& item) {
    if (!isSupportedClass(attributes)) return errSecParam;
    for (const auto& [key, value] : attributes) {
        // Control keys and the permanent flag are not kept with the item. Value keys are skipped
        // here because they end up in item.data below.
        if (isControlKey(key) || isValueKey(key) || key == kSecAttrIsPermanent) continue;
        item.attributes[key] = normalised(key, value);
    }
    // try_emplace leaves an accessibility given by the caller alone.
    item.attributes.try_emplace(kSecAttrAccessible, kSecAttrAccessibleWhenUnlocked);
    auto data = attributes.find(kSecValueData);
    auto ref = attributes.find(kSecValueRef);
    if (data != attributes.end()) {
        if (!data->second.data()) return errSecParam;
        item.data = *data->second.data();
    }
    // A password is finished here. It may not carry a key reference, but it may lack
    // kSecValueData, in which case its data stays empty.
    if (!isKeyItem(item)) return ref == attributes.end() ? errSecSuccess : errSecParam;
    if (ref != attributes.end()) {
        auto key = ref->second.objectAs<SecKey>();
        if (!key) return errSecParam;
        // The reference wins over data, key class and size given by the caller, so these cannot
        // contradict the key. Only the type is left as given when present.
        item.data = key->externalRepresentation();
        item.attributes[kSecAttrKeyClass] = key->isPrivate() ? kSecAttrKeyClassPrivate : kSecAttrKeyClassPublic;
        item.attributes[kSecAttrKeySizeInBits] = key->sizeInBits();
        item.attributes.try_emplace(kSecAttrKeyType, kSecAttrKeyTypeRSA);
    }
    // Reading the data back as a key rejects bytes that are not one. It must come after the key
    // class is settled, since keyOfItem() reads that attribute. The label is then computed from
    // the key and overwrites any that was passed in, which matters because it is part of the key's
    // identity.
    auto key = keyOfItem(item);
    if (!key) return errSecParam;
    item.attributes[kSecAttrApplicationLabel] = key->applicationLabel();
    return errSecSuccess;
}

OSStatus addItem(std::vector<StoredItem>& items, StoredItem item) {
    bool duplicate =
        std::any_of(items.begin(), items.end(), [&](const StoredItem& other) { return isDuplicate(item, other); });
    if (duplicate) return errSecDuplicateItem;
    // Appending keeps the items in the order they were added, the order in which lookups walk
    // them.
    items.push_back(std::move(item));
    return errSecSuccess;
}

OSStatus removeMatches(std::vector<StoredItem>& items, const Dictionary& query) {
    auto kept =
        std::remove_if(items.begin(), items.end(), [&](const StoredItem& item) { return matches(item, query); });
    // When nothing matched, remove_if has moved nothing, so the vector can be left as it is.
    if (kept == items.end()) return errSecItemNotFound;
    items.erase(kept, items.end());
    return errSecSuccess;
}

// The shape depends on how many kinds are asked for. Data alone gives bare bytes and a reference
// alone a bare key; attributes, or any combination, give a dictionary. A reference request is
// dropped for a password, so data plus reference on one gives just the bytes.
Value resultFor(const StoredItem& item, const Dictionary& query) {
    bool wantsData = flag(query, kSecReturnData);
    bool wantsAttributes = flag(query, kSecReturnAttributes);
    bool wantsRef = flag(query, kSecReturnRef) && isKeyItem(item);
    int kinds = int(wantsData) + int(wantsAttributes) + int(wantsRef);
    // An empty value still counts as a match, so a lookup that asks for nothing tests whether an
    // item exists.
    if (kinds == 0) return Value();
    if (kinds == 1 && wantsData) return Value(item.data);
    if (kinds == 1 && wantsRef) return Value::object(keyOfItem(item));
    Dictionary result = wantsAttributes ? item.attributes : Dictionary{};
    if (wantsData) result[kSecValueData] = item.data;
    if (wantsRef) result[kSecValueRef] = Value::object(keyOfItem(item));
    return Value(std::move(result));
}

// A half of a generated pair as a key item: the half's own attributes, then the pair's label.
StoredItem generatedItem(const SecKeyRef& key, const Dictionary& parameters, std::string_view halfKey) {
    Dictionary attributes;
    if (auto half = parameters.find(halfKey); half != parameters.end() && half->second.dictionary()) {
        attributes = *half->second.dictionary();
    }
    if (auto label = parameters.find(kSecAttrLabel); label != parameters.end())
        attributes.try_emplace(kSecAttrLabel, label->second);
    // Class and reference are set last, so they replace whatever the half's attributes say. The
    // half's own label, in contrast, wins over the pair's because of try_emplace above.
    attributes[kSecClass] = kSecClassKey;
    attributes[kSecValueRef] = Value::object(key);
    StoredItem item;
    makeItem(attributes, item);
    return item;
}

// The flag at the top level settles it for both halves, even if a half's own attributes say false.
// Without it each half decides for itself.
bool isPermanent(const Dictionary& parameters, std::string_view halfKey) {
    if (flag(parameters, kSecAttrIsPermanent)) return true;
    auto half = parameters.find(halfKey);
    return half != parameters.end() && half->second.dictionary() &&
           flag(*half->second.dictionary(), kSecAttrIsPermanent);
}

}  // namespace

OSStatus SecItemCopyMatching(const Dictionary& query, Value* result) {
    if (auto failure = injectedFailure(KeychainOperation::CopyMatching)) return *failure;
    if (!isSupportedClass(query)) return errSecParam;
    // Any limit other than kSecMatchLimitAll, including none, stops at the first match.
    bool all = stringAttribute(query, kSecMatchLimit) == kSecMatchLimitAll;
    foundation::Array found;
    OSStatus status = detail::transact(detail::Access::Read, [&](std::vector<StoredItem>& items) {
        for (const auto& item : items) {
            if (!matches(item, query)) continue;
            found.push_back(resultFor(item, query));
            if (!all) break;
        }
        return found.empty() ? errSecItemNotFound : errSecSuccess;
    });
    // The callback reports success only with at least one match, so front() exists. A null result
    // is allowed, and on failure *result is not written.
    if (status == errSecSuccess && result) *result = all ? Value(std::move(found)) : std::move(found.front());
    return status;
}

OSStatus SecItemAdd(const Dictionary& attributes) {
    if (auto failure = injectedFailure(KeychainOperation::Add)) return *failure;
    StoredItem item;
    // The item is built before the transaction, so a malformed one is refused without opening the
    // store.
    if (OSStatus status = makeItem(attributes, item); status != errSecSuccess) return status;
    return detail::transact(detail::Access::Write,
                            [&](std::vector<StoredItem>& items) { return addItem(items, item); });
}

OSStatus SecItemDelete(const Dictionary& query) {
    if (auto failure = injectedFailure(KeychainOperation::Delete)) return *failure;
    if (!isSupportedClass(query)) return errSecParam;
    return detail::transact(detail::Access::Write,
                            [&](std::vector<StoredItem>& items) { return removeMatches(items, query); });
}

OSStatus SecItemUpdate(const Dictionary& query, const Dictionary& attributesToUpdate) {
    if (auto failure = injectedFailure(KeychainOperation::Update)) return *failure;
    if (!isSupportedClass(query) || attributesToUpdate.count(kSecClass) || attributesToUpdate.count(kSecValueRef)) {
        return errSecParam;
    }
    auto data = attributesToUpdate.find(kSecValueData);
    // Checked up front because the callback dereferences the data without looking.
    if (data != attributesToUpdate.end() && !data->second.data()) return errSecParam;
    return detail::transact(detail::Access::Write, [&](std::vector<StoredItem>& items) {
        // The changes go to a copy that replaces the items only at the very end, so a return for
        // no match or for a duplicate leaves them as they were.
        std::vector<StoredItem> updated = items;
        bool matched = false;
        for (auto& item : updated) {
            if (!matches(item, query)) continue;
            matched = true;
            for (const auto& [key, value] : attributesToUpdate) {
                if (isControlKey(key) || key == kSecAttrIsPermanent) continue;
                if (key == kSecValueData) {
                    item.data = *value.data();
                } else {
                    item.attributes[key] = normalised(key, value);
                }
            }
        }
        if (!matched) return errSecItemNotFound;
        // Every pair is compared because one update can make two matches collide with each other:
        // a query for service "s" finds accounts "a" and "b", and setting the account to "c" turns
        // both into the same identity.
        for (size_t i = 0; i < updated.size(); ++i) {
            for (size_t j = i + 1; j < updated.size(); ++j) {
                if (isDuplicate(updated[i], updated[j])) return errSecDuplicateItem;
            }
        }
        items = std::move(updated);
        return errSecSuccess;
    });
}

// Tracks two results: the returned one for the whole call and the removal's own. The inner lambda
// lets early exits leave with both set, while the single write through `removal` stays at the end.
OSStatus SecItemReplace(const Dictionary& query, const Dictionary& attributes, OSStatus* removal) {
    OSStatus removalStatus = errSecSuccess;
    OSStatus status = [&] {
        if (auto failure = injectedFailure(KeychainOperation::Delete)) return removalStatus = *failure;
        if (!isSupportedClass(query)) return removalStatus = errSecParam;
        if (auto failure = injectedFailure(KeychainOperation::Add)) return *failure;
        StoredItem item;
        if (OSStatus made = makeItem(attributes, item); made != errSecSuccess) return made;
        // These stay empty if the callback never runs, which tells a store failure from a result
        // of the steps. If nothing matched but the addition was written, the call returns 0 and
        // the removal status is errSecItemNotFound. If both steps worked but writing failed, both
        // statuses are the write's.
        std::optional<OSStatus> removed, added;
        OSStatus written = detail::transact(detail::Access::Write, [&](std::vector<StoredItem>& items) {
            // Removing first lets the new item take the identity of one it replaces; in the other
            // order addItem() would see a duplicate. The removal's status does not stop the
            // addition.
            removed = removeMatches(items, query);
            added = addItem(items, std::move(item));
            return *added;
        });
        // A store that could not be read or written failed the removal as much as the addition.
        removalStatus =
            (added && *added != errSecSuccess) || written == errSecSuccess ? removed.value_or(written) : written;
        return written;
    }();
    if (removal) *removal = removalStatus;
    return status;
}

OSStatus SecKeyGeneratePair(const Dictionary& parameters, SecKeyRef* publicKey, SecKeyRef* privateKey) {
    if (auto failure = injectedFailure(KeychainOperation::GenerateKeyPair)) return *failure;
    if (stringAttribute(parameters, kSecAttrKeyType) != kSecAttrKeyTypeRSA) return errSecParam;
    int bits = kDefaultKeySize;
    // The default applies only when the size is absent; a given size is range-checked below, so
    // 512 is refused and not raised to the minimum.
    if (auto size = parameters.find(kSecAttrKeySizeInBits); size != parameters.end()) bits = size->second.intValue();
    if (bits < kMinKeySize || bits > kMaxKeySize) return errSecParam;

    SecKeyRef privateHalf = newPrivateKey(bits);
    SecKeyRef publicHalf = privateHalf ? privateHalf->publicKey() : nullptr;
    // One test covers both a failed generation and a private key that yields no public half.
    if (!publicHalf) return errSecInternalComponent;

    bool storePrivate = isPermanent(parameters, kSecPrivateKeyAttrs);
    bool storePublic = isPermanent(parameters, kSecPublicKeyAttrs);
    if (storePrivate || storePublic) {
        // Both halves go through one transaction, and a failure on the private half ends it before
        // the public one is tried.
        OSStatus status = detail::transact(detail::Access::Write, [&](std::vector<StoredItem>& items) {
            if (storePrivate) {
                // errSecSuccess is 0, so the condition holds only for an error.
                if (OSStatus added = addItem(items, generatedItem(privateHalf, parameters, kSecPrivateKeyAttrs)))
                    return added;
            }
            if (storePublic) return addItem(items, generatedItem(publicHalf, parameters, kSecPublicKeyAttrs));
            return errSecSuccess;
        });
        // Returning here leaves the caller's key pointers unwritten, so a pair that could not be
        // stored is not handed out.
        if (status != errSecSuccess) return status;
    }
    if (publicKey) *publicKey = publicHalf;
    if (privateKey) *privateKey = privateHalf;
    return errSecSuccess;
}

// Gives the very seam that injectedFailure() reads, so a failure set through it applies from the
// next call of that operation.
foundation::TestSeam<OSStatus>& failureForTesting(KeychainOperation operation) {
    return failureSeams[static_cast<int>(operation)];
}

foundation::TestSeam<std::function<SecKeyRef(int bits)>>& keyGeneratorForTesting() { return keyGeneratorSeam; }

// Also clears the random source's seam, which lives outside this code. A seam added here later
// must be cleared here as well, or its setting would carry over into the next test.
void resetForTesting() {
    for (auto& failure : failureSeams) failure.clear();
    keyGeneratorSeam.clear();
    randomFailureForTesting().clear();
}

namespace {
// Registered with the shared reset registry at load.
const foundation::ResetRegistry::Registrar registeredSecurityReset(foundation::ResetRegistry::Layer::Security,
                                                                   &resetForTesting);
}  // namespace

}  // namespace security
