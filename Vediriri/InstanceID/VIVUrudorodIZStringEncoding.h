#pragma once
// VIVUrudorodIZStringEncoding: a codec for any power-of-two alphabet after RFC 4648
// (base 2 to base 128), bit-exact with the RFC. The library uses one: base64url
// ("A-Z a-z 0-9 - _", padding "=", padding on), switching padding off where it needs.
//
// - encode(): empty data gives the empty string; otherwise ceil(bits / bits-per-symbol)
//   symbols, the last one zero-filled, then (with padding on) padding characters up to a
//   multiple of the padding group (4 symbols for base 64).
// - decode(): padding may appear in any number and is not required; a character outside
//   the alphabet, an alphabet character after padding, or leftover bits that are not all
//   zero give nothing.
// A codec is made for each use; it is not shared between threads.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

class VIVUrudorodIZStringEncoding {
public:
    // A new base64url codec, padding on.
    static std::shared_ptr<VIVUrudorodIZStringEncoding> rfc4648Base64WebsafeStringEncoding();
    // A codec for the alphabet; null unless it is ASCII, 2 to 128 characters long, a power
    // of two, without a repeated character.
    static std::shared_ptr<VIVUrudorodIZStringEncoding> stringEncodingWithString(std::string_view alphabet);

    std::optional<std::string> encode(const foundation::Data& data) const;
    std::optional<foundation::Data> decode(std::string_view string) const;

    bool doPad() const { return doPad_; }
    void setDoPad(bool doPad) { doPad_ = doPad; }
    void setPaddingChar(char paddingChar);

    // "<Base64 StringEncoder: <alphabet bytes>>".
    std::string description() const;

    explicit VIVUrudorodIZStringEncoding(std::string alphabet);  // use stringEncodingWithString

private:
    foundation::Data charMapData_;
    std::array<int32_t, 128> reverseCharMap_{};
    int32_t shift_ = 0;
    uint32_t mask_ = 0;
    bool doPad_ = false;
    char paddingChar_ = '\0';
    int32_t padLen_ = 0;
};
