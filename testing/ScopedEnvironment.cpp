/*
 * Changes environment variables through applyVariable and restores them through it too, from the
 * values that set() saved.
 */
#include "testing/ScopedEnvironment.h"

#include <cstdlib>

namespace vedtest {
namespace {

void applyVariable(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

}  // namespace

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) applyVariable(name, value);
}

void ScopedEnvironment::set(const std::string& name, std::optional<std::string> value) {
    // Only the first change of a name saves its value; a second set() would otherwise save the
    // test's own. nullopt records that the variable was unset.
    if (!saved_.contains(name)) {
        const char* previous = std::getenv(name.c_str());
        saved_[name] = previous ? std::optional<std::string>(previous) : std::nullopt;
    }
    applyVariable(name, value);
}

}  // namespace vedtest
