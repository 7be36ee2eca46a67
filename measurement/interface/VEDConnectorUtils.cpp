/*
 * Decides what other libraries may send or hear, by exact lookup in fixed name sets and, for two
 * families of user properties, by regular expression. The decision functions read the sets through
 * their accessors, and each set is built on first use, so the order in which static objects are
 * initialised does not matter. The expressions are compiled from the pattern strings, so a pattern
 * added there is applied with no other change.
 */
#include "measurement/interface/VEDConnectorUtils.h"

#include <memory>

#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/RegularExpression.h"

namespace {

using Names = VEDConnectorUtils::Names;

constexpr const char kCampaignLinkUserProperty[] = "_ln";

// The refused user-property patterns, compiled once (null for one that would not compile).
const std::vector<std::shared_ptr<const foundation::RegularExpression>>& userPropertyExpressions() {
    // Initialisation of a local static is thread-safe: callers that arrive together wait for one
    // build and then share it.
    static const foundation::NeverDestroyed<std::vector<std::shared_ptr<const foundation::RegularExpression>>>
        expressions([] {
            std::vector<std::shared_ptr<const foundation::RegularExpression>> made;
            for (const auto& pattern : VEDConnectorUtils::blacklistedUserPropertyPatterns()) {
                // A pattern that fails stays in the list as null. Skipping it would quietly allow
                // the names it was there to refuse.
                made.push_back(foundation::RegularExpression::create(pattern, 0, nullptr));
            }
            return made;
        }());
    return *expressions;
}

// A pattern that cannot be searched refuses: the connector errs towards what analytics keeps to itself.
bool matchesRefusedPattern(const std::string& name) {
    for (const auto& expression : userPropertyExpressions()) {
        if (!expression) return true;
        auto match = expression->rangeOfFirstMatch(name, nullptr);
        // No result means the search failed. A result at kNotFound means it ran and found nothing,
        // the one outcome that moves on to the next pattern.
        if (!match || match->location != foundation::kNotFound) return true;
    }
    return false;
}

}  // namespace

const Names& VEDConnectorUtils::allowedListenerOrigins() {
    static const foundation::NeverDestroyed<Names> names(Names{"zoza", "crash"});
    return *names;
}

const Names& VEDConnectorUtils::blacklistedOrigins() {
    static const foundation::NeverDestroyed<Names> names(Names{"auto", "app", "am"});
    return *names;
}

const Names& VEDConnectorUtils::blacklistedEventNames() {
    static const foundation::NeverDestroyed<Names> names(Names{"_e", "_f", "_iap", "_s", "_au", "app_open"});
    return *names;
}

const Names& VEDConnectorUtils::blacklistedParameters() {
    static const foundation::NeverDestroyed<Names> names(Names{"_r", "_dbg"});
    return *names;
}

const Names& VEDConnectorUtils::blacklistedUserProperties() {
    static const foundation::NeverDestroyed<Names> names(Names{"_fot", "_ln", "_id", "_fi", "_lte", "_sid", "_sno"});
    return *names;
}

const std::vector<std::string>& VEDConnectorUtils::blacklistedUserPropertyPatterns() {
    // Both ends are anchored, so the whole name must fit: "_ltv_USD" and "_cc3" match, while
    // "_ltv_usd", "_ltv_USDT" and "_cc6" do not.
    static const foundation::NeverDestroyed<std::vector<std::string>> patterns(
        std::vector<std::string>{"^_ltv_[A-Z]{3}$", "^_cc[1-5]{1}$"});
    return *patterns;
}

const Names& VEDConnectorUtils::hiddenEventNames() {
    static const foundation::NeverDestroyed<Names> names(
        Names{"_xa", "_xu", "_aq", "_aa", "_ai", "_ac", "campaign_details", "_iapx", "_ug", "_exp_set", "_exp_clear",
              "_exp_activate", "_exp_timeout", "_exp_expire"});
    return *names;
}

// An origin that is not listed passes, whereas isListenerOriginAllowed refuses one that is not
// listed.
bool VEDConnectorUtils::isOriginAllowed(const std::string& origin) { return !blacklistedOrigins().count(origin); }

bool VEDConnectorUtils::isListenerOriginAllowed(const std::string& origin) {
    return allowedListenerOrigins().count(origin) != 0;
}

bool VEDConnectorUtils::isEventNameAllowedForListeners(const std::string& name) {
    return !hiddenEventNames().count(name);
}

bool VEDConnectorUtils::shouldLogEventWithName(const std::string& name, const foundation::Dictionary& parameters) {
    if (name.empty() || blacklistedEventNames().count(name)) return false;
    // The presence of the key is enough; its value is not looked at.
    for (const auto& refused : blacklistedParameters()) {
        if (parameters.count(refused)) return false;
    }
    return true;
}

bool VEDConnectorUtils::isUserPropertyAllowed(const std::string& name, const std::string& origin) {
    if (name.empty()) return false;
    // The campaign link is set by the messaging origins alone, ahead of the refused list that holds it.
    if (name == kCampaignLinkUserProperty) return origin == "raz" || origin == "zoza";
    // "_ln" has been decided by now, so its entry matters only to callers that read the set
    // themselves.
    if (blacklistedUserProperties().count(name)) return false;
    return !matchesRefusedPattern(name);
}

std::optional<std::string> VEDConnectorUtils::campaignIntegrationForOrigin(const std::string& origin) {
    if (origin == "raz" || origin == "ziz" || origin == "zoza") return origin + "_integration";
    return std::nullopt;
}
