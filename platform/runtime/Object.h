#pragma once
// runtime::Object: the base of every object that the runtime can reach by class name
// (instance operations invoked by name, protocol conformance) or that hosts
// associated objects. Associated objects are retained by the host and released with it;
// a copy of an object starts without any.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "platform/dispatch/Mutex.h"

namespace runtime {

class Class;
class Protocol;

class Object : public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    Object(const Object&) : std::enable_shared_from_this<Object>() {}
    Object& operator=(const Object&) { return *this; }
    virtual ~Object();

    // The registered class whose instances have this object's dynamic type, or null.
    std::shared_ptr<Class> runtimeClass() const;
    // YES when this object's registered class has an instance operation of that name.
    bool respondsTo(std::string_view selector) const;
    // YES when the object's C++ type adopts the protocol or its registered class declares it.
    bool conformsTo(const Protocol& protocol) const;
    // "<TypeName: 0x...>", for logs and "%@".
    virtual std::string description() const;

private:
    struct Association {
        std::shared_ptr<void> value;
        std::type_index type;
    };
    friend void setAssociation(const Object&, const void*, std::shared_ptr<void>, std::type_index);
    friend std::shared_ptr<void> association(const Object&, const void*, std::type_index,
                                             std::optional<std::type_index>*);

    mutable dispatch::Mutex associationsMutex_;
    mutable std::map<const void*, Association> associations_ GUARDED_BY(associationsMutex_);
};

using Id = std::shared_ptr<Object>;

// The name the runtime gives a C++ type: its registered class's name, else the type's
// demangled name with "::" written "." ("uikit::UINavigationController" becomes
// "uikit.UINavigationController"). Any thread.
std::string classNameOfType(std::type_index type);
// The class name of the object's dynamic type (classNameOfType).
std::string className(const Object& object);

// Untyped core of the associated-object functions below. When the entry under `key` holds
// another type than `type`, the read answers null and, when `foundType` is given, stores
// that type there.
void setAssociation(const Object& host, const void* key, std::shared_ptr<void> value, std::type_index type);
std::shared_ptr<void> association(const Object& host, const void* key, std::type_index type,
                                  std::optional<std::type_index>* foundType = nullptr);

// Attaches `value` to `host` under `key` (retained until replaced, removed or the host
// dies); a null value removes the entry.
template <class T>
void setAssociatedObject(const Object& host, const void* key, std::shared_ptr<T> value) {
    setAssociation(host, key, std::static_pointer_cast<void>(std::move(value)), typeid(T));
}

// The object attached under `key`, or null when there is none or it is not a T. With
// `otherClassName`, a value of another type found there is named in it (classNameOfType);
// it is left untouched otherwise.
template <class T>
std::shared_ptr<T> associatedObject(const Object& host, const void* key, std::string* otherClassName = nullptr) {
    std::optional<std::type_index> found;
    auto value = std::static_pointer_cast<T>(association(host, key, typeid(T), &found));
    if (found && otherClassName) *otherClassName = classNameOfType(*found);
    return value;
}

}  // namespace runtime
