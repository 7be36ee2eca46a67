/*
 * Turns a map from generation to count into fixed 16-byte entries and back, and keeps those bytes
 * in one file in the given folder. A read opens the file, checks its size, loads it whole and
 * parses it; a failure at any step gives an empty map, so the caller cannot tell a missing record
 * from a rejected one. A write replaces everything from the map it is given, so a change to one
 * count needs the whole map read first.
 */
#include "measurement/engine/DAVIntakeUnreadableLogs.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "measurement/engine/DAVIntakeLog.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RegularFile.h"

namespace {

constexpr size_t kEntryBytes = 16;

// Shifting makes the order the same on any host: 258 becomes the bytes 2, 1 and then six zeros.
void putLittleEndian(std::string& out, uint64_t value) {
    for (int byte = 0; byte < 8; ++byte) out.push_back(char(uint8_t(value >> (8 * byte))));
}

uint64_t getLittleEndian(std::string_view bytes) {
    uint64_t value = 0;
    // The uint8_t cast keeps a byte of 0x80 or more from being sign-extended over the bits already
    // gathered.
    for (int byte = 7; byte >= 0; --byte) value = (value << 8) | uint8_t(bytes[size_t(byte)]);
    return value;
}

std::string recordPath(const std::string& folder) {
    return (std::filesystem::path(folder) / DAVIntakeUnreadableLogs::kFileName).string();
}

}  // namespace

std::string DAVIntakeUnreadableLogs::bytesOf(const Starts& starts) {
    std::string bytes;
    for (const auto& [generation, count] : starts) {
        putLittleEndian(bytes, generation);
        putLittleEndian(bytes, count);
    }
    return bytes;
}

std::optional<DAVIntakeUnreadableLogs::Starts> DAVIntakeUnreadableLogs::parse(std::string_view bytes) {
    // Zero bytes pass this test and give an empty map, not nullopt; 24 bytes fail it.
    if (bytes.size() % kEntryBytes != 0 || bytes.size() > kMostLogs * kEntryBytes) return std::nullopt;
    Starts starts;
    for (size_t at = 0; at < bytes.size(); at += kEntryBytes) {
        const uint64_t generation = getLittleEndian(bytes.substr(at, 8));
        const uint64_t count = getLittleEndian(bytes.substr(at + 8, 8));
        // Strictly greater also refuses a repeated generation, so the emplace below inserts each
        // time.
        const bool inOrder = starts.empty() || generation > starts.rbegin()->first;
        if (!inOrder || generation >= DAVIntakeLog::kGenerationLimit || count == 0 || count > kStartsBeforeLoss) {
            return std::nullopt;
        }
        starts.emplace(generation, count);
    }
    return starts;
}

DAVIntakeUnreadableLogs::Starts DAVIntakeUnreadableLogs::read(const std::string& folder) {
    const auto file = foundation::RegularFile::open(recordPath(folder));
    // The size is bounded before the buffer is allocated, so an oversized file costs no memory.
    if (!file.isOpen() || file.size() > kMostLogs * kEntryBytes) return {};
    std::string bytes(size_t(file.size()), '\0');
    if (!file.readAt(0, bytes.data(), bytes.size())) return {};
    return parse(bytes).value_or(Starts());
}

bool DAVIntakeUnreadableLogs::write(const std::string& folder, const Starts& starts, std::string* error) {
    const std::string path = recordPath(folder);
    if (starts.empty()) {
        // ENOENT counts as success, since no file is already the wanted state.
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
        if (error) *error = "cannot remove " + path + ": " + std::strerror(errno);
        return false;
    }
    foundation::Error failure;
    if (!foundation::FileManager::writeAtomically(path, bytesOf(starts), &failure, 0600)) {
        if (error) *error = "cannot write " + path + ": " + failure.localizedDescription();
        return false;
    }
    return true;
}
