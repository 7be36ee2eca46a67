#pragma once
// The keychain: items (generic passwords and keys) described by dictionaries of the keys
// in SecBase.h, kept in one private file beside the app container
// (foundation::Container::keychainPath(), mode 0600, rewritten atomically), so deleting
// the container, as a reinstall does, keeps them. Every call reads the file afresh and
// every change writes it before returning; calls from other threads and processes take
// turns, so a second process sees what the first one stored.
//
// - A query matches an item when every attribute it names equals the item's (numbers
//   by value; kSecAttrGeneric, kSecAttrApplicationTag and kSecAttrApplicationLabel are
//   bytes, and a string given for them is taken as its UTF-8 bytes). kSecValueData and
//   kSecValueRef in a query match the item's data. Attributes left out match anything.
// - SecItemCopyMatching answers, per matching item, its data (kSecReturnData), its
//   attributes (kSecReturnAttributes) or, for keys, a SecKeyRef wrapped in a Value
//   (kSecReturnRef); asked for more than one, a dictionary holding them under the
//   attribute keys and kSecValueData / kSecValueRef. kSecMatchLimitAll answers an array of
//   every match in the order the items were added; otherwise the first match.
//   No match: errSecItemNotFound.
// - SecItemAdd stores one item from kSecValueData or, for a key, kSecValueRef (whose
//   class, size, type and application label are then taken from the key). Accessibility
//   defaults to kSecAttrAccessibleWhenUnlocked. An item whose identity is already stored
//   is refused with errSecDuplicateItem: a generic password is identified by its service
//   and account, a key by its key class, application label, tag, type and size.
// - SecItemDelete removes every match; none: errSecItemNotFound.
// - SecItemUpdate gives every match of `query` the attributes in `attributesToUpdate`
//   (kSecValueData replaces the data; the item class cannot change: errSecParam). None
//   matches: errSecItemNotFound. A change that would make two items one identity is
//   refused with errSecDuplicateItem and changes nothing.
// - SecItemReplace removes every match of `query` and adds the item `attributes` describes
//   (as SecItemAdd) in one write of the store, so the store holds either the old items or
//   the new one, never neither. When the addition fails nothing is removed. `removal`
//   receives the removal's own status (errSecItemNotFound when nothing matched, which
//   does not stop the addition); a removal that fails stops everything and is answered.
// - SecKeyGeneratePair makes an RSA pair (kSecAttrKeyTypeRSA, kSecAttrKeySizeInBits
//   1024 to 4096, 2048 when absent) and, when kSecAttrIsPermanent is set at the top or in
//   a half's attributes, stores both halves as key items with their own attributes
//   (a half without a label takes the top-level label).
// - A query without kSecClass, or of a class other than the two above, is errSecParam.
//   A store file that is malformed or does not match the digest it carries is moved
//   aside ("<store>.corrupt", kept, never overwritten) with one log line, and the store
//   starts empty; one that cannot be read just now (an I/O error) answers errSecIO and
//   stays as it is. Temporary files that writes cut short left beside the store are
//   removed by the next call.
//
// Tests can make calls fail and hand in pre-made keys (Testing.h).

#include "platform/foundation/Value.h"
#include "platform/security/SecBase.h"
#include "platform/security/SecKey.h"

namespace security {

[[nodiscard]] OSStatus SecItemCopyMatching(const foundation::Dictionary& query, foundation::Value* result);
[[nodiscard]] OSStatus SecItemAdd(const foundation::Dictionary& attributes);
[[nodiscard]] OSStatus SecItemDelete(const foundation::Dictionary& query);
[[nodiscard]] OSStatus SecItemUpdate(const foundation::Dictionary& query,
                                     const foundation::Dictionary& attributesToUpdate);
[[nodiscard]] OSStatus SecItemReplace(const foundation::Dictionary& query, const foundation::Dictionary& attributes,
                                      OSStatus* removal = nullptr);
[[nodiscard]] OSStatus SecKeyGeneratePair(const foundation::Dictionary& parameters, SecKeyRef* publicKey,
                                          SecKeyRef* privateKey);

}  // namespace security
