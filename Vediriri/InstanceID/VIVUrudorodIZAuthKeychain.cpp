/*
 * Turns service and account pairs into generic-password queries for the shared keychain and
 * answers repeated lookups from a two-level map, keyed by service and then account. A lookup holds
 * the cache lock through its keychain read, while stores and removals hand their work and the
 * caller's handler to the keychain without it and lock only to change the map.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZAuthKeychain.h"

#include "platform/security/SecBase.h"

namespace {

using foundation::Data;
using foundation::Dictionary;

// Only a value that is exactly "*" counts; "com.app.*" is an ordinary name.
bool isWildcard(const std::string& value) { return value == kVIVUrudorodIZKeychainWildcard; }

bool isSpecific(const std::string& value) { return !value.empty() && !isWildcard(value); }

}  // namespace

// Service "s", account "*" and generic "g" give a query with class, generic and service, which
// matches every account of "s".
Dictionary VIVUrudorodIZAuthKeychain::keychainQueryForService(const std::string& service, const std::string& account,
                                                              const std::string& generic) {
    Dictionary query{{security::kSecClass, security::kSecClassGenericPassword}};
    if (isSpecific(generic)) query[security::kSecAttrGeneric] = generic;
    if (isSpecific(account)) query[security::kSecAttrAccount] = account;
    if (isSpecific(service)) query[security::kSecAttrService] = service;
    return query;
}

Dictionary VIVUrudorodIZAuthKeychain::keychainQueryForService(const std::string& service,
                                                              const std::string& account) const {
    return keychainQueryForService(service, account, generic_);
}

std::vector<Data> VIVUrudorodIZAuthKeychain::itemsMatchingService(const std::string& service,
                                                                  const std::string& account) {
    // An answer for "*" may cover many pairs and cannot be filed under one, so both cache steps
    // are skipped.
    bool wildcard = isWildcard(service) || isWildcard(account);
    // The lock spans the keychain read so that a store cannot slip in between the read
    // and the caching of its (then stale) answer.
    dispatch::MutexLock lock(cacheMutex_);
    if (!wildcard) {
        auto serviceEntry = cachedKeychainData_.find(service);
        if (serviceEntry != cachedKeychainData_.end()) {
            auto accountEntry = serviceEntry->second.find(account);
            // An empty list is a hit as well and answers "nothing stored" without a keychain read.
            if (accountEntry != serviceEntry->second.end()) return accountEntry->second;
        }
    }

    Dictionary query = keychainQueryForService(service, account);
    // Data asked for together with attributes makes each result a dictionary, and the limit "all"
    // makes a list of them, which is the shape the loop below reads.
    query[security::kSecReturnData] = true;
    query[security::kSecReturnAttributes] = true;
    query[security::kSecMatchLimit] = security::kSecMatchLimitAll;
    auto found = VIVUrudorodIZKeychain::sharedInstance()->itemWithQuery(query);

    std::vector<Data> items;
    if (found && found->array()) {
        for (const auto& item : *found->array()) {
            const auto* data = item.find(security::kSecValueData);
            if (data && data->data()) items.push_back(*data->data());
        }
    }
    if (!wildcard) cachedKeychainData_[service][account] = items;
    return items;
}

std::optional<Data> VIVUrudorodIZAuthKeychain::dataForService(const std::string& service, const std::string& account) {
    auto items = itemsMatchingService(service, account);
    if (items.empty()) return std::nullopt;
    // With several matches the first one listed wins; no other ranking is applied.
    return items.front();
}

// A specific pair gets an empty entry instead of being erased, so the next lookup does not read an
// item whose deletion is still pending. Service "*" clears everything, even when the account is
// specific.
void VIVUrudorodIZAuthKeychain::removeFromCache(const std::string& service, const std::string& account) {
    dispatch::MutexLock lock(cacheMutex_);
    if (isWildcard(service)) {
        cachedKeychainData_.clear();
    } else if (isWildcard(account)) {
        auto serviceEntry = cachedKeychainData_.find(service);
        if (serviceEntry != cachedKeychainData_.end()) serviceEntry->second.clear();
    } else {
        cachedKeychainData_[service][account] = {};
    }
}

void VIVUrudorodIZAuthKeychain::removeItemsMatchingService(const std::string& service, const std::string& account,
                                                           VIVUrudorodIZKeychainHandler handler) {
    removeFromCache(service, account);
    VIVUrudorodIZKeychain::sharedInstance()->removeItemWithQuery(keychainQueryForService(service, account),
                                                                 std::move(handler));
}

void VIVUrudorodIZAuthKeychain::setData(const Data& data, const std::string& service,
                                        const std::optional<std::string>& accessibility, const std::string& account,
                                        VIVUrudorodIZKeychainHandler handler) {
    // A query leaves "*" out, so without this refusal one store would replace the items of many
    // pairs.
    if (isWildcard(service) || isWildcard(account)) {
        if (handler) handler(VIVUrudorodIZKeychainError(kVIVUrudorodIZKeychainWildcardErrorCode));
        return;
    }
    Dictionary query = keychainQueryForService(service, account);
    if (data.empty()) {
        removeItemsMatchingService(service, account, std::move(handler));
    } else {
        // One write replaces the pair's items, so the old item stays until the new one is stored.
        Dictionary attributes = query;
        // The attributes start as a copy of the query, so the same query finds the new item again.
        attributes[security::kSecValueData] = data;
        // The default keeps the item readable while the device is locked and off other devices.
        attributes[security::kSecAttrAccessible] =
            accessibility.value_or(security::kSecAttrAccessibleAlwaysThisDeviceOnly);
        VIVUrudorodIZKeychain::sharedInstance()->replaceItemsWithQuery(query, attributes, std::move(handler));
    }
    // The lock must not be held any earlier, because the removal branch takes cacheMutex_ itself
    // in removeFromCache.
    dispatch::MutexLock lock(cacheMutex_);
    cachedKeychainData_[service][account] = {data};
}
