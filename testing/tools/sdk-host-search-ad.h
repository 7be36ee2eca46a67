#pragma once
// The search-ad client of sdk-host (--search-ad ANSWER): the platform's attribution client
// as the test double (testing/FakeSearchAdClient.h), answering through its details
// operation on a thread of its own, for the life of the process. ANSWER is one of
//   attributed:CAMPAIGN:KEYWORD   "iad-attribution" true with that campaign and keyword
//                                 (either may be empty; the keyword is all after the
//                                 second ":")
//   unattributed                  "iad-attribution" false
//   placeholder                   the client's placeholder campaign
//   error                         an error instead of details
// Without the flag there is no client. The answers are pending work until they have been
// handled, so the measurement commands' `sync` waits for them.

#include <string>

namespace sdk_host {

// Registers the client for ANSWER; false (nothing registered) when ANSWER is none of the above.
[[nodiscard]] bool registerSearchAdClient(const std::string& answer);

}  // namespace sdk_host
