#include "platform/sqlite/FileRefusal.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace sqlite {
namespace {

constexpr size_t kHeaderSize = 100;
constexpr std::string_view kMagic{"SQLite format 3\0", 16};
constexpr size_t kWriteVersion = 18;
constexpr size_t kReadVersion = 19;
constexpr size_t kSchemaFormat = 44;  // 4 bytes, big-endian
constexpr uint8_t kLargestVersion = 2;

// The header as the file holds it, read by the connection's own descriptor.
std::optional<std::array<uint8_t, kHeaderSize>> headerOf(sqlite3* connection) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods) {
        return std::nullopt;
    }
    std::array<uint8_t, kHeaderSize> header{};
    if (file->pMethods->xRead(file, header.data(), int(header.size()), 0) != SQLITE_OK) return std::nullopt;
    return header;
}

uint32_t schemaFormatOf(const std::array<uint8_t, kHeaderSize>& header) {
    uint32_t format = 0;
    for (size_t at = kSchemaFormat; at < kSchemaFormat + 4; ++at) format = format << 8 | header[at];
    return format;
}

}  // namespace

std::optional<std::string> refusalOfFile(sqlite3* connection) {
    // Preparing a statement on the schema reads it, and with it the header SQLite checks.
    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v2(connection, "SELECT 1 FROM sqlite_schema", -1, &statement, nullptr);
    const bool unsupported =
        (result & 0xff) == SQLITE_ERROR && std::string_view(sqlite3_errmsg(connection)) == "unsupported file format";
    sqlite3_finalize(statement);
    if (unsupported) {
        const auto header = headerOf(connection);
        return header ? "unsupported file format: schema format " + std::to_string(schemaFormatOf(*header))
                      : std::string("unsupported file format");
    }
    if ((result & 0xff) == SQLITE_NOTADB) {
        // SQLite says the same of any bytes that are no database; a header of its own that asks
        // for a newer reader is what it checks first after the header's opening text.
        const auto header = headerOf(connection);
        if (!header || std::string_view(reinterpret_cast<const char*>(header->data()), kMagic.size()) != kMagic ||
            (*header)[kReadVersion] <= kLargestVersion) {
            return std::nullopt;
        }
        return "unsupported file format: read version " + std::to_string((*header)[kReadVersion]);
    }
    if (result != SQLITE_OK || sqlite3_db_readonly(connection, "main") != 1) return std::nullopt;
    // Read-only by SQLite's own choice only when the header asks for a writer newer than it:
    // otherwise the system keeps the process from writing, and the file is sound.
    const auto header = headerOf(connection);
    if (!header || (*header)[kWriteVersion] <= kLargestVersion) return std::nullopt;
    return "read-only file format: write version " + std::to_string((*header)[kWriteVersion]);
}

}  // namespace sqlite
