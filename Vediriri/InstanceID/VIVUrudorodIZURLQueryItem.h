#pragma once
// The form of a token request: named fields in order, sent as "name=value" pairs joined
// by "&". Names and values go out exactly as they are, without percent-encoding: a value
// holding "&" or "=" is sent unchanged, as the registration server expects.

#include <string>
#include <vector>

class VIVUrudorodIZURLQueryItem {
public:
    // initWithName:value:
    VIVUrudorodIZURLQueryItem(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}

    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }

    bool operator==(const VIVUrudorodIZURLQueryItem&) const = default;

private:
    std::string name_;
    std::string value_;
};

// "name=value" for each item in order, joined by "&".
std::string VIVUrudorodIZQueryFromQueryItems(const std::vector<VIVUrudorodIZURLQueryItem>& queryItems);
