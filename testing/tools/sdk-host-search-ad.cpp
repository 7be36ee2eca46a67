/*
 * Turns the --search-ad text into a canned answer and makes one fake client holding it; text of no
 * known form yields false before any client is made.
 */
#include "testing/tools/sdk-host-search-ad.h"

#include <optional>

#include "testing/FakeSearchAdClient.h"

namespace sdk_host {
namespace {

std::optional<vedtest::FakeSearchAdClient::Answer> answerFor(const std::string& text) {
    using Client = vedtest::FakeSearchAdClient;
    if (text == "unattributed") return Client::unattributedDetails();
    if (text == "placeholder") return Client::placeholderDetails();
    if (text == "error") return Client::detailsError();
    const std::string prefix = "attributed:";
    if (!text.starts_with(prefix)) return std::nullopt;
    // The search starts after the prefix, so "attributed:12:a:b" splits at index 13 into campaign
    // "12" and keyword "a:b"; "attributed:12" has no second colon and is refused.
    const size_t separator = text.find(':', prefix.size());
    if (separator == std::string::npos) return std::nullopt;
    return Client::attributedDetails(text.substr(prefix.size(), separator - prefix.size()), text.substr(separator + 1));
}

}  // namespace

bool registerSearchAdClient(const std::string& answer) {
    auto found = answerFor(answer);
    if (!found) return false;
    // Never destroyed: the client may be asked while the process exits.
    static auto* const client = new vedtest::FakeSearchAdClient(std::move(*found));
    (void)client;
    return true;
}

}  // namespace sdk_host
