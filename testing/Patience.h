#pragma once
// vedtest::kHangSeconds: how long a test waits, in real time, for something that is sure to
// come (a server's answer, a host's exit, a child's report, a peer's handshake) before it
// calls the wait a hang. A loaded machine running sanitized programs only makes such waits
// longer, so the bound is minutes: a wait that reaches it is stuck, not slow (a host run of
// half a minute takes six with two cores shared by sixteen tests and eight busy loops). It
// stays well under ctest's time limit for a case, so a hang fails with the test's own message.

namespace vedtest {

inline constexpr double kHangSeconds = 600;

}  // namespace vedtest
