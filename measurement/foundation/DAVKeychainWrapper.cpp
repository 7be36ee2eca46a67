/*
 * Stores short strings in the keychain, one generic-password item for each pair of identifier and
 * app ID. Reading, writing and deleting start from the same base query, so they address the same
 * item, and none of them reaches the keychain when that query cannot be built. A write first reads
 * the stored text, and the answer decides between updating and adding.
 */
#include "measurement/foundation/DAVKeychainWrapper.h"

#include "platform/foundation/Text.h"
#include "platform/security/SecItem.h"

namespace {

foundation::Data utf8Bytes(std::string_view text) { return foundation::Data(text.begin(), text.end()); }

}  // namespace

std::optional<foundation::Dictionary> DAVKeychainWrapper::searchDirectoryForIdentifier(std::string_view identifier,
                                                                                       std::string_view appID) {
    if (identifier.empty() || appID.empty()) return std::nullopt;
    // Service and account tell generic-password items apart, so one identifier under two app IDs
    // names two items. Changing how either value is formed would put items already stored out of
    // reach.
    return foundation::Dictionary{{security::kSecClass, security::kSecClassGenericPassword},
                                  {security::kSecAttrService, std::string(appID)},
                                  {security::kSecAttrGeneric, utf8Bytes(identifier)},
                                  {security::kSecAttrAccount, utf8Bytes(identifier)}};
}

std::optional<foundation::Data> DAVKeychainWrapper::keychainDataWithIdentifier(std::string_view identifier,
                                                                               std::string_view appID) {
    auto query = searchDirectoryForIdentifier(identifier, appID);
    if (!query) return std::nullopt;
    (*query)[security::kSecMatchLimit] = security::kSecMatchLimitOne;
    (*query)[security::kSecReturnData] = true;
    foundation::Value result;
    // Success alone is not enough: the result must also hold data, because the return below
    // dereferences that pointer.
    if (security::SecItemCopyMatching(*query, &result) != security::errSecSuccess || !result.data()) {
        return std::nullopt;
    }
    return *result.data();
}

std::optional<std::string> DAVKeychainWrapper::keychainValueWithIdentifier(std::string_view identifier,
                                                                           std::string_view appID) {
    auto data = keychainDataWithIdentifier(identifier, appID);
    if (!data || data->empty()) return std::nullopt;
    std::string text(data->begin(), data->end());
    if (!foundation::isValidUTF8(text)) return std::nullopt;
    return text;
}

bool DAVKeychainWrapper::upsertKeychainValue(const foundation::Value& value, std::string_view identifier,
                                             std::string_view appID) {
    if (!value.string() || value.string()->empty()) return false;
    auto query = searchDirectoryForIdentifier(identifier, appID);
    if (!query) return false;
    const foundation::Data data = utf8Bytes(*value.string());
    (*query)[security::kSecAttrAccessible] = security::kSecAttrAccessibleAlwaysThisDeviceOnly;
    auto stored = keychainValueWithIdentifier(identifier, appID);
    if (stored && !stored->empty()) {
        // SecItemUpdate takes the search query and the changed attributes as separate
        // dictionaries, while SecItemAdd takes one dictionary with everything. That is why the
        // data joins the query only after this branch.
        return security::SecItemUpdate(*query, {{security::kSecValueData, data}}) == security::errSecSuccess;
    }
    (*query)[security::kSecValueData] = data;
    return security::SecItemAdd(*query) == security::errSecSuccess;
}

void DAVKeychainWrapper::deleteKeychainValueWithIdentifier(std::string_view identifier, std::string_view appID) {
    // Best effort: the caller has no way to act on a failed deletion.
    if (auto query = searchDirectoryForIdentifier(identifier, appID)) (void)security::SecItemDelete(*query);
}
