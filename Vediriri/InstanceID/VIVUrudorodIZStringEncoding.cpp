/*
 * Converts bytes to text and back by moving bits through an integer buffer, one symbol's width at
 * a time. The factory checks the alphabet, the constructor derives the width, mask, padding group
 * and reverse map from it, and encode and decode only read these. The padding character must be
 * set before the first encode that pads.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZStringEncoding.h"

#include <numeric>

#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"

namespace {

constexpr const char kBase64WebsafeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Both markers are negative, so they can't collide with a symbol's value, which runs from 0 to
// 127.
constexpr int32_t kUnknownChar = -1;
constexpr int32_t kPaddingChar = -2;

bool isAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c > 127) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<VIVUrudorodIZStringEncoding> VIVUrudorodIZStringEncoding::rfc4648Base64WebsafeStringEncoding() {
    auto encoding = stringEncodingWithString(kBase64WebsafeAlphabet);
    encoding->setPaddingChar('=');
    encoding->setDoPad(true);
    return encoding;
}

std::shared_ptr<VIVUrudorodIZStringEncoding> VIVUrudorodIZStringEncoding::stringEncodingWithString(
    std::string_view alphabet) {
    if (!isAscii(alphabet)) return nullptr;
    size_t length = alphabet.size();
    // A power of two has a single bit set: 64 & 63 is 0, while 48 & 47 is 32 and is refused. The
    // lower bound also keeps out 1, which would give a width of 0 and a division by zero in the
    // constructor.
    if (length < 2 || length > 128 || (length & (length - 1)) != 0) return nullptr;
    std::array<bool, 128> seen{};
    for (unsigned char c : alphabet) {
        if (seen[c]) return nullptr;
        seen[c] = true;
    }
    return std::make_shared<VIVUrudorodIZStringEncoding>(std::string(alphabet));
}

VIVUrudorodIZStringEncoding::VIVUrudorodIZStringEncoding(std::string alphabet)
    : charMapData_(alphabet.begin(), alphabet.end()) {
    // The array starts as zeros, and 0 is a valid symbol value, so every entry is marked unknown
    // first.
    reverseCharMap_.fill(kUnknownChar);
    for (size_t i = 0; i < alphabet.size(); ++i) reverseCharMap_[static_cast<unsigned char>(alphabet[i])] = int32_t(i);
    while ((size_t(1) << shift_) < alphabet.size()) ++shift_;
    // For 64 symbols the width is 6, the mask 63 and the group lcm(8, 6) / 6 = 4 symbols, which
    // carry 3 whole bytes.
    mask_ = (1u << shift_) - 1;
    padLen_ = std::lcm(8, shift_) / shift_;
}

void VIVUrudorodIZStringEncoding::setPaddingChar(char paddingChar) {
    paddingChar_ = paddingChar;
    auto index = static_cast<unsigned char>(paddingChar);
    if (index < reverseCharMap_.size()) reverseCharMap_[index] = kPaddingChar;
}

std::optional<std::string> VIVUrudorodIZStringEncoding::encode(const foundation::Data& data) const {
    if (data.empty()) return std::string();
    size_t length = (data.size() * 8 + size_t(shift_) - 1) / size_t(shift_);
    if (doPad_) length = (length + size_t(padLen_) - 1) / size_t(padLen_) * size_t(padLen_);

    std::string output;
    output.reserve(length);
    uint32_t buffer = data[0];
    int32_t bitsLeft = 8;
    size_t next = 1;
    // One byte 0xFF in base 64: the first pass takes the top 6 bits, 63, '_'; the second shifts in
    // 4 zero bits and takes 48, 'w'; padding to 4 gives "_w==". Bits already written stay in the
    // buffer, but the mask drops them.
    while (bitsLeft > 0 || next < data.size()) {
        if (bitsLeft < shift_) {
            if (next < data.size()) {
                buffer = (buffer << 8) | data[next++];
                bitsLeft += 8;
            } else {
                int32_t fill = shift_ - bitsLeft;
                buffer <<= fill;
                bitsLeft += fill;
            }
        }
        uint32_t index = mask_ & (buffer >> (bitsLeft - shift_));
        bitsLeft -= shift_;
        output.push_back(static_cast<char>(charMapData_[index]));
    }
    if (doPad_) output.append(length > output.size() ? length - output.size() : 0, paddingChar_);

    if (output.size() != length) {
        VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeStringEncoding000,
                                                  "Underflowed output buffer");
        return std::nullopt;
    }
    return output;
}

std::optional<foundation::Data> VIVUrudorodIZStringEncoding::decode(std::string_view string) const {
    // The reverse map has 128 entries, so a larger byte must be refused before it serves as an
    // index.
    if (!isAscii(string)) return std::nullopt;
    foundation::Data output;
    output.reserve(string.size() * size_t(shift_) / 8);
    uint32_t buffer = 0;
    int32_t bitsLeft = 0;
    bool padding = false;
    for (unsigned char c : string) {
        int32_t value = reverseCharMap_[c];
        if (value == kPaddingChar) {
            padding = true;
            continue;
        }
        if (value == kUnknownChar || padding) return std::nullopt;
        buffer = (buffer << shift_) | uint32_t(value);
        bitsLeft += shift_;
        if (bitsLeft >= 8) {
            output.push_back(static_cast<uint8_t>(buffer >> (bitsLeft - 8)));
            bitsLeft -= 8;
        }
    }
    // In base 64 "_w" leaves four zero bits and decodes to 0xFF, while "_x" leaves 0001 and is
    // refused.
    if (bitsLeft > 0 && (buffer & ((1u << bitsLeft) - 1)) != 0) return std::nullopt;
    return output;
}

std::string VIVUrudorodIZStringEncoding::description() const {
    return foundation::format("<Base%d StringEncoder: %@>", int(charMapData_.size()), foundation::Value(charMapData_));
}
