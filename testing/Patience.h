#pragma once
// vedtest::kHangSeconds: how long a test waits, in real time, for something that is sure to
// come (a server's answer, a host's exit, a child's report, a peer's handshake) before it
// calls the wait a hang. A loaded machine running sanitized programs only makes such waits
// longer, so the bound is minutes: a wait that reaches it is stuck, not slow (a host run of
// half a minute takes six with two cores shared by sixteen tests and eight busy loops). It
// stays well under ctest's time limit for a case, so a hang fails with the test's own message.

#include <chrono>
#include <thread>

namespace vedtest {

inline constexpr double kHangSeconds = 600;

// Looks at `holds()` every millisecond until it answers true (true) or `seconds` of real
// time have passed (false): for state that another thread changes without telling anyone.
template <class Condition>
bool waitUntil(Condition holds, double seconds = kHangSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vedtest
