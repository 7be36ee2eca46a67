#pragma once
// runtime::Protocol: a protocol by name (the key under which components are looked up)
// with its conformance test. A protocol made with `of<P>()` is adopted by every object
// whose C++ type derives from P; any protocol is also adopted by objects whose
// registered class declares its name (Class::addProtocol).

#include <functional>
#include <string>

namespace runtime {

class Object;

class Protocol {
public:
    explicit Protocol(std::string name, std::function<bool(const Object&)> adoptedByType = {})
        : name_(std::move(name)), adoptedByType_(std::move(adoptedByType)) {}

    template <class P>
    static Protocol of(std::string name) {
        return Protocol(std::move(name), [](const Object& object) { return dynamic_cast<const P*>(&object) != nullptr; });
    }

    const std::string& name() const { return name_; }
    // The C++ type test alone (false for a protocol made by name only).
    bool isAdoptedByType(const Object& object) const { return adoptedByType_ && adoptedByType_(object); }

private:
    std::string name_;
    std::function<bool(const Object&)> adoptedByType_;
};

}  // namespace runtime
