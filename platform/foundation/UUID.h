#pragma once
// foundation::UUID: a 128-bit identifier. A new one is a random version-4 UUID drawn
// from the operating system's secure random source; its text form is the platform's:
// upper-case hex in 8-4-4-4-12 groups.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class UUID {
public:
    using Bytes = std::array<uint8_t, 16>;

    UUID();  // random, version 4
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}
    // Accepts either case; nullopt for anything but 8-4-4-4-12 hex digits.
    static std::optional<UUID> fromString(std::string_view text);

    std::string UUIDString() const;
    const Bytes& bytes() const { return bytes_; }
    bool operator==(const UUID&) const = default;

private:
    Bytes bytes_{};
};

// Fills the buffer from the operating system's secure random source (getrandom).
void secureRandomBytes(void* buffer, size_t size);

}  // namespace foundation
