/*
 * Builds the value from token options or from an archive, returning null when the input does not
 * fit, and archives it under the two keys that decoding reads.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZAPNSInfo.h"

using foundation::Value;

std::shared_ptr<VIVUrudorodIZAPNSInfo> VIVUrudorodIZAPNSInfo::initWithTokenOptionsDictionary(
    const foundation::Dictionary& options) {
    auto token = options.find(kVIVUrudorodIZTokenOptionsAPNSKey);
    auto sandbox = options.find(kVIVUrudorodIZTokenOptionsAPNSIsSandboxKey);
    if (token == options.end() || !token->second.isData()) return nullptr;
    // Both entries are required here, whereas initWithCoder insists on the token alone.
    if (sandbox == options.end() || !sandbox->second.isNumber()) return nullptr;
    return std::make_shared<VIVUrudorodIZAPNSInfo>(*token->second.data(), sandbox->second.boolValue());
}

std::shared_ptr<VIVUrudorodIZAPNSInfo> VIVUrudorodIZAPNSInfo::initWithCoder(const foundation::KeyedUnarchiver& coder) {
    auto token = coder.decodeObjectForKey(kVIVUrudorodIZAPNSInfoTokenKey);
    if (!token || !token->isData()) return nullptr;
    return std::make_shared<VIVUrudorodIZAPNSInfo>(*token->data(),
                                                   coder.decodeBoolForKey(kVIVUrudorodIZAPNSInfoSandboxKey));
}

// Keys and kinds must stay in step with initWithCoder, which returns null for a token stored as
// anything but data.
void VIVUrudorodIZAPNSInfo::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    coder.encodeObject(Value(deviceToken_), kVIVUrudorodIZAPNSInfoTokenKey);
    coder.encodeBool(sandbox_, kVIVUrudorodIZAPNSInfoSandboxKey);
}

// Null is ruled out before the fields are read, and the identity test spares comparing the bytes.
bool VIVUrudorodIZAPNSInfo::isEqualToAPNSInfo(const VIVUrudorodIZAPNSInfo* other) const {
    if (other == this) return true;
    if (!other) return false;
    return deviceToken_ == other->deviceToken_ && sandbox_ == other->sandbox_;
}
