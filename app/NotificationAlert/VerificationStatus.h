#pragma once
// VerificationStatus: the three in-memory verification marks (false at start, never
// kept). The attestation dialog sets a mark when the customer's answer is accepted; the
// agent screen reads and clears them, both on the main thread. Each mark is atomic all
// the same, so that no reader elsewhere can race.

#include <atomic>

struct VerificationStatus {
    static inline std::atomic<bool> ssnVerified{false};
    static inline std::atomic<bool> dobVerified{false};
    static inline std::atomic<bool> addressVerified{false};
};
