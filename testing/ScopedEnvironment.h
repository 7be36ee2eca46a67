#pragma once
// vedtest::ScopedEnvironment: sets or unsets environment variables for one test and
// puts the previous values back when it goes away. Not for tests that run threads
// reading the environment meanwhile.

#include <map>
#include <optional>
#include <string>

namespace vedtest {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // nullopt unsets the variable.
    void set(const std::string& name, std::optional<std::string> value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vedtest
