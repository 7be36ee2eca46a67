#include "platform/sqlite/Library.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/foundation/ResetRegistry.h"

namespace sqlite {
namespace {

constinit foundation::TestSeam<bool> pausesAtOnceSeam;
const foundation::ResetRegistry::Registrar registrar(foundation::ResetRegistry::Layer::Foundation,
                                                     [] { pausesAtOnceSeam.clear(); });

// The pauses between a busy answer and the next try of the lock, as SQLite's own busy timeout
// takes them: short at first, for a lock held a moment.
constexpr std::chrono::milliseconds kPauses[] = {
    std::chrono::milliseconds(1),  std::chrono::milliseconds(2),  std::chrono::milliseconds(5),
    std::chrono::milliseconds(10), std::chrono::milliseconds(15), std::chrono::milliseconds(20),
    std::chrono::milliseconds(25), std::chrono::milliseconds(25), std::chrono::milliseconds(25),
    std::chrono::milliseconds(50), std::chrono::milliseconds(50), std::chrono::milliseconds(100)};

}  // namespace

void prepareLibrary() {
    static std::once_flag prepared;
    std::call_once(prepared, [] {
        // Refused (SQLITE_MISUSE) once SQLite has started: the defaults then stay.
        (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        (void)sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1);
    });
}

foundation::TestSeam<bool>& openingPausesAtOnceForTesting() { return pausesAtOnceSeam; }

OpeningWait::OpeningWait(sqlite3* connection, std::function<void()> waiting, WaitAllowance* allowance)
    : connection_(connection), waiting_(std::move(waiting)), limit_(kOpeningWaitMilliseconds),
      allowance_(allowance ? *allowance : own_) {
    (void)sqlite3_busy_handler(connection_, &OpeningWait::onBusy, this);
}

OpeningWait::~OpeningWait() { (void)sqlite3_busy_handler(connection_, nullptr, nullptr); }

int OpeningWait::onBusy(void* opaque, int count) {
    auto& wait = *static_cast<OpeningWait*>(opaque);
    auto& allowance = wait.allowance_;
    if (wait.ranOut_ || allowance.waited >= wait.limit_) {
        wait.ranOut_ = true;
        allowance.ranOut = true;
        return 0;
    }
    const auto pause = std::min<std::chrono::steady_clock::duration>(
        kPauses[std::min<size_t>(size_t(count), std::size(kPauses) - 1)], wait.limit_ - allowance.waited);
    // Counted as the pauses asked for, as SQLite's own busy timeout counts them.
    if (!pausesAtOnceSeam.value().value_or(false)) std::this_thread::sleep_for(pause);
    allowance.waited += pause;
    if (!allowance.told && allowance.waited > wait.limit_ / 5 && wait.waiting_) {
        allowance.told = true;
        wait.waiting_();
    }
    return 1;
}

}  // namespace sqlite
