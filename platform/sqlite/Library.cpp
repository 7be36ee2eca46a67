#include "platform/sqlite/Library.h"

#include <sqlite3.h>

#include <mutex>

namespace sqlite {

void prepareLibrary() {
    static std::once_flag prepared;
    std::call_once(prepared, [] {
        // Refused (SQLITE_MISUSE) once SQLite has started: the defaults then stay.
        (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        (void)sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1);
    });
}

OpeningWait::OpeningWait(sqlite3* connection) : connection_(connection) {
    (void)sqlite3_busy_timeout(connection_, kOpeningWaitMilliseconds);
}

OpeningWait::~OpeningWait() { (void)sqlite3_busy_timeout(connection_, 0); }

}  // namespace sqlite
