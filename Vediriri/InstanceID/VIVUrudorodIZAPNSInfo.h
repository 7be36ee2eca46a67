#pragma once
// VIVUrudorodIZAPNSInfo: the APNs device token and environment (sandbox or production) a
// registration token was requested with. An immutable value; archived under
// "device_token" (data) and "sandbox" (flag).

#include <memory>

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Value.h"

inline constexpr const char kVIVUrudorodIZAPNSInfoTokenKey[] = "device_token";
inline constexpr const char kVIVUrudorodIZAPNSInfoSandboxKey[] = "sandbox";

// Token-options keys: the APNs device token (data) and the sandbox flag (a number).
inline constexpr const char kVIVUrudorodIZTokenOptionsAPNSKey[] = "apns_token";
inline constexpr const char kVIVUrudorodIZTokenOptionsAPNSIsSandboxKey[] = "apns_sandbox";

class VIVUrudorodIZAPNSInfo : public foundation::Coding {
public:
    static constexpr const char kArchiveClassName[] = "VIVUrudorodIZAPNSInfo";

    // initWithDeviceToken:isSandbox:
    VIVUrudorodIZAPNSInfo(foundation::Data deviceToken, bool isSandbox)
        : deviceToken_(std::move(deviceToken)), sandbox_(isSandbox) {}
    // The token under "apns_token" with the flag under "apns_sandbox"; null unless the
    // token is data and the flag a number.
    static std::shared_ptr<VIVUrudorodIZAPNSInfo> initWithTokenOptionsDictionary(const foundation::Dictionary& options);
    // Null unless "device_token" holds data.
    static std::shared_ptr<VIVUrudorodIZAPNSInfo> initWithCoder(const foundation::KeyedUnarchiver& coder);

    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encodeWithCoder(foundation::KeyedArchiver& coder) const override;

    const foundation::Data& deviceToken() const { return deviceToken_; }
    bool isSandbox() const { return sandbox_; }

    // The same object, or equal token bytes and equal flags; false for null.
    bool isEqualToAPNSInfo(const VIVUrudorodIZAPNSInfo* other) const;

private:
    const foundation::Data deviceToken_;
    const bool sandbox_;
};
