#pragma once
// printf-style formatting as the platform's strings do it, with "%@" for objects.
//
//   foundation::format("Failed to create directory: %@", error)
//   foundation::format("I-IID%06ld", 3004L)
//
// Supported conversions: %d %i %u %x %X %o %c %s %@ %f %F %e %E %g %G %p %%, with the
// flags "-+ #0", width, precision (numbers or "*" are not supported) and the length
// modifiers h hh l ll q z t j L (they are accepted and ignored: every integer
// argument is carried at 64 bits and printed with its own signedness, then narrowed
// to 32 bits when no "l"/"ll"/"q"/"z"/"j"/"t" modifier is given, as C would).
//
// "%@" prints a FormatArg's description: a string as it is, a Value's description(),
// an Error's description(), any object with a description() member; an absent object
// (nullptr, empty shared_ptr, empty optional) prints "(null)". "%s" with a null C
// string prints "(null)". A missing argument prints nothing for its conversion;
// surplus arguments are ignored. Formatting never throws.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace foundation {

class FormatArg {
public:
    struct Null {};
    using Storage = std::variant<Null, int64_t, uint64_t, double, std::string, const void*>;

    FormatArg(std::nullptr_t) : storage_(Null{}) {}
    FormatArg(bool v) : storage_(int64_t(v)) {}
    FormatArg(char v) : storage_(int64_t(v)) {}
    FormatArg(signed char v) : storage_(int64_t(v)) {}
    FormatArg(unsigned char v) : storage_(uint64_t(v)) {}
    FormatArg(short v) : storage_(int64_t(v)) {}
    FormatArg(unsigned short v) : storage_(uint64_t(v)) {}
    FormatArg(int v) : storage_(int64_t(v)) {}
    FormatArg(unsigned v) : storage_(uint64_t(v)) {}
    FormatArg(long v) : storage_(int64_t(v)) {}
    FormatArg(unsigned long v) : storage_(uint64_t(v)) {}
    FormatArg(long long v) : storage_(int64_t(v)) {}
    FormatArg(unsigned long long v) : storage_(uint64_t(v)) {}
    FormatArg(float v) : storage_(double(v)) {}
    FormatArg(double v) : storage_(v) {}
    FormatArg(const char* v) : storage_(v ? Storage(std::string(v)) : Storage(Null{})) {}
    FormatArg(const std::string& v) : storage_(v) {}
    FormatArg(std::string_view v) : storage_(std::string(v)) {}
    FormatArg(const Value& v);
    FormatArg(const Error& e) : storage_(e.description()) {}
    FormatArg(const void* p) : storage_(p) {}

    template <class T>
    FormatArg(const std::optional<T>& v) : FormatArg(v ? FormatArg(*v) : FormatArg(nullptr)) {}
    template <class T>
    FormatArg(const std::shared_ptr<T>& p) : FormatArg(p ? FormatArg(*p) : FormatArg(nullptr)) {}
    // Any object with a description() member prints it for "%@".
    template <class T, class = decltype(std::declval<const T&>().description())>
    FormatArg(const T& object) : storage_(std::string(object.description())) {}

    const Storage& storage() const { return storage_; }

private:
    Storage storage_;
};

std::string stringWithFormat(std::string_view format, std::initializer_list<FormatArg> args);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
    return stringWithFormat(fmt, {FormatArg(args)...});
}

}  // namespace foundation
