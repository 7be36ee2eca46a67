#pragma once
// runtime::Protocol: a protocol by name (the key under which components are looked up)
// with its conformance test. A protocol made with `of<P>()` is adopted by every object
// whose C++ type derives from P; any protocol is also adopted by objects whose
// registered class declares its name (Class::addProtocol). A protocol may declare methods
// (required or optional, instance or class) with their type encodings.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

class Object;

struct MethodDescription {
    std::string selector;
    std::string types;  // the type encoding, e.g. "v@:@@@?"
};

class Protocol {
public:
    explicit Protocol(std::string name, std::function<bool(const Object&)> adoptedByType = {})
        : name_(std::move(name)), adoptedByType_(std::move(adoptedByType)) {}

    template <class P>
    static Protocol of(std::string name) {
        return Protocol(std::move(name),
                        [](const Object& object) { return dynamic_cast<const P*>(&object) != nullptr; });
    }

    const std::string& name() const { return name_; }
    // The C++ type test alone (false for a protocol made by name only).
    bool isAdoptedByType(const Object& object) const { return adoptedByType_ && adoptedByType_(object); }

    // Declares a method; made while the protocol is set up, before it is shared.
    Protocol& declareMethod(std::string selector, std::string types, bool isRequired, bool isInstance) {
        methods_.push_back({{std::move(selector), std::move(types)}, isRequired, isInstance});
        return *this;
    }
    // The declared method of that kind, or none.
    std::optional<MethodDescription> methodDescription(std::string_view selector, bool isRequired,
                                                       bool isInstance) const {
        for (const auto& method : methods_) {
            if (method.description.selector == selector && method.isRequired == isRequired &&
                method.isInstance == isInstance)
                return method.description;
        }
        return std::nullopt;
    }

private:
    struct Declaration {
        MethodDescription description;
        bool isRequired;
        bool isInstance;
    };
    std::string name_;
    std::function<bool(const Object&)> adoptedByType_;
    std::vector<Declaration> methods_;
};

}  // namespace runtime
