#pragma once
// VerificationStatus: the three in-memory verification marks (false at start, never
// kept). The attestation dialog sets a mark when the customer's answer is accepted,
// possibly on a thread of the verification framework; the agent screen reads and
// clears them on the main thread, so each mark is atomic.

#include <atomic>

struct VerificationStatus {
    static inline std::atomic<bool> ssnVerified{false};
    static inline std::atomic<bool> dobVerified{false};
    static inline std::atomic<bool> addressVerified{false};
};
