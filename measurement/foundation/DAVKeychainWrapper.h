#pragma once
// DAVKeychainWrapper: short text values kept in the keychain, where they outlive the app's
// removal. One generic-password item per value:
//   service = the app ID as given; account and generic attribute = the identifier's
//   UTF-8 bytes; accessibility kSecAttrAccessibleAlwaysThisDeviceOnly; data = the value's
//   UTF-8 bytes.
//
// - upsertKeychainValue: the value must be a non-empty string (anything else: NO, and the
//   keychain is not touched). When the item holds a value, its data is updated through a
//   query that names the accessibility above, so an item stored with another
//   accessibility is not matched and the answer is NO (its value stays); otherwise the
//   item is added. YES exactly when the keychain reports success.
// - keychainValueWithIdentifier: the stored text; nothing when there is no item, its data
//   is empty or not well-formed UTF-8 (the keychain is outside data).
// - deleteKeychainValueWithIdentifier: removes the item; the outcome is not reported.
// - searchDirectoryForIdentifier: the item's query (class, service, generic, account);
//   nothing for an empty identifier or app ID.
// - keychainDataWithIdentifier: the item's raw data, nothing on any keychain failure.
// Nothing here logs or throws. Stateless; safe from any thread (the keychain serialises).

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

class DAVKeychainWrapper {
public:
    [[nodiscard]] static bool upsertKeychainValue(const foundation::Value& value, std::string_view identifier,
                                                  std::string_view appID);
    static std::optional<std::string> keychainValueWithIdentifier(std::string_view identifier, std::string_view appID);
    static void deleteKeychainValueWithIdentifier(std::string_view identifier, std::string_view appID);
    static std::optional<foundation::Dictionary> searchDirectoryForIdentifier(std::string_view identifier,
                                                                              std::string_view appID);
    static std::optional<foundation::Data> keychainDataWithIdentifier(std::string_view identifier,
                                                                      std::string_view appID);
};
