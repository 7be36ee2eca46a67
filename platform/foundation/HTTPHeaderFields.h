#pragma once
// foundation::HTTPHeaderFields: HTTP header fields in the order first set, looked up by
// name without regard to case. A field keeps the spelling of its name as first set.
// Lookups take logarithmic time, so a reply with thousands of fields stays cheap.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation {

class HTTPHeaderFields {
public:
    std::optional<std::string> value(std::string_view name) const;
    // Replaces the field's value (a new field goes last); a null value removes the field.
    void set(std::string_view name, std::optional<std::string> value);
    // Appends to the field's value in place (so repeating a name costs the bytes added, not
    // a copy of the value so far), after `separator`; a new field goes last.
    void add(std::string_view name, std::string_view value, std::string_view separator = ",");

    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
    std::map<std::string, std::string> dictionary() const;
    bool empty() const { return fields_.empty(); }

private:
    std::optional<size_t> position(std::string_view name) const;

    std::vector<std::pair<std::string, std::string>> fields_;
    std::map<std::string, size_t, std::less<>> positions_;  // lower-cased name → index in fields_
};

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);

}  // namespace foundation
