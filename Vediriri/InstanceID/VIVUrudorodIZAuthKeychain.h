#pragma once
// VIVUrudorodIZAuthKeychain: opaque data blobs as generic-password items addressed by a
// service and an account, all carrying this object's identifier as their generic
// attribute (so two objects with different identifiers never see each other's items),
// with what has been read or written kept in an in-memory cache.
//
// "*" as service or account means "any": a query never carries an empty or "*" value, so
// it matches every value of that attribute.
//
// - Lookups are synchronous and answer from the cache when they can; an empty entry
//   (nothing stored) is cached like any other. Lookups with "*" always read the keychain
//   and are never cached.
// - Removals empty the cache at once (the whole cache for service "*", the service's
//   entries for account "*") and delete in the keychain later.
// - Stores put the new data in the cache at once, then replace the pair's items by the
//   new one on the keychain queue in one write (the old item stays until the new one is
//   stored, also when the process ends meanwhile); the handler is called on the main
//   queue. Empty data leaves the pair removed. A store with "*" fails at once, on the
//   caller's thread, with code -1301, and changes nothing.
// After a failed write the cache keeps the new value for the rest of the process; a
// change of the keychain by anyone else is not seen while the pair is cached.
// The cache is locked: the object may be used from any thread except the keychain queue.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/InstanceID/VIVUrudorodIZKeychain.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Value.h"

inline constexpr const char kVIVUrudorodIZKeychainWildcard[] = "*";
inline constexpr long kVIVUrudorodIZKeychainWildcardErrorCode = -1301;

class VIVUrudorodIZAuthKeychain {
public:
    // initWithIdentifier:
    explicit VIVUrudorodIZAuthKeychain(std::string identifier) : generic_(std::move(identifier)) {}

    static foundation::Dictionary keychainQueryForService(const std::string& service, const std::string& account,
                                                          const std::string& generic);
    foundation::Dictionary keychainQueryForService(const std::string& service, const std::string& account) const;

    std::vector<foundation::Data> itemsMatchingService(const std::string& service, const std::string& account);
    std::optional<foundation::Data> dataForService(const std::string& service, const std::string& account);
    void removeItemsMatchingService(const std::string& service, const std::string& account,
                                    VIVUrudorodIZKeychainHandler handler);
    // setData:forService:accessibility:account:handler: (no accessibility: always-this-device-only)
    void setData(const foundation::Data& data, const std::string& service,
                 const std::optional<std::string>& accessibility, const std::string& account,
                 VIVUrudorodIZKeychainHandler handler);

    const std::string& generic() const { return generic_; }

private:
    using ServiceCache = std::map<std::string, std::vector<foundation::Data>>;

    void removeFromCache(const std::string& service, const std::string& account);

    const std::string generic_;
    dispatch::Mutex cacheMutex_;
    std::map<std::string, ServiceCache> cachedKeychainData_ GUARDED_BY(cacheMutex_);
};
