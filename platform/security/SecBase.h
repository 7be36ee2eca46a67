#pragma once
// The keychain's vocabulary: status codes and the dictionary keys and values of item
// queries, attributes and key-generation parameters. The strings are the platform's own,
// so a query reads the same as it would there.

#include <cstdint>

namespace security {

using OSStatus = int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecIO = -36;     // the store file could not be read or written
inline constexpr OSStatus errSecParam = -50;  // a query or parameter set that makes no sense
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecMissingEntitlement = -34018;  // only ever injected by tests

// Item classes.
inline constexpr const char kSecClass[] = "class";
inline constexpr const char kSecClassGenericPassword[] = "genp";
inline constexpr const char kSecClassKey[] = "keys";

// Attributes (matched by lookups and deletions, kept with the item).
inline constexpr const char kSecAttrAccessible[] = "pdmn";
inline constexpr const char kSecAttrAccessibleWhenUnlocked[] = "ak";  // when none is given
inline constexpr const char kSecAttrAccessibleAlwaysThisDeviceOnly[] = "dku";
inline constexpr const char kSecAttrService[] = "svce";
inline constexpr const char kSecAttrAccount[] = "acct";
inline constexpr const char kSecAttrGeneric[] = "gena";  // bytes (a string is taken as UTF-8)
inline constexpr const char kSecAttrLabel[] = "labl";
inline constexpr const char kSecAttrApplicationTag[] = "atag";    // bytes (a string is taken as UTF-8)
inline constexpr const char kSecAttrApplicationLabel[] = "klbl";  // bytes: SHA-1 of the public key's data
inline constexpr const char kSecAttrKeyClass[] = "kcls";
inline constexpr const char kSecAttrKeyClassPublic[] = "0";
inline constexpr const char kSecAttrKeyClassPrivate[] = "1";
inline constexpr const char kSecAttrKeyType[] = "type";
inline constexpr const char kSecAttrKeyTypeRSA[] = "42";
inline constexpr const char kSecAttrKeySizeInBits[] = "bsiz";
inline constexpr const char kSecAttrIsPermanent[] = "perm";  // generation only

// Values.
inline constexpr const char kSecValueData[] = "v_Data";
inline constexpr const char kSecValueRef[] = "v_Ref";  // a key: foundation::Value::object(SecKeyRef)

// What a lookup answers and how many.
inline constexpr const char kSecReturnData[] = "r_Data";
inline constexpr const char kSecReturnAttributes[] = "r_Attributes";
inline constexpr const char kSecReturnRef[] = "r_Ref";
inline constexpr const char kSecMatchLimit[] = "m_Limit";
inline constexpr const char kSecMatchLimitOne[] = "m_LimitOne";  // the default
inline constexpr const char kSecMatchLimitAll[] = "m_LimitAll";

// Key-pair generation: the attributes of each half.
inline constexpr const char kSecPrivateKeyAttrs[] = "private";
inline constexpr const char kSecPublicKeyAttrs[] = "public";

}  // namespace security
