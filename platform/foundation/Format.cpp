/*
 * Expands a printf-style format string against arguments whose C++ types are known at run time.
 * stringWithFormat scans the text once, parses each "%" sequence into a Conversion and hands it,
 * with the next unused argument, to convert. Numbers go on to snprintf under a rebuilt C format,
 * while text and pointers are laid out by padded. An argument of another kind than its conversion
 * is coerced, never read as raw memory, so a mismatch gives a wrong-looking number or text and not
 * undefined behaviour.
 */
#include "platform/foundation/Format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/detail/ShortestReal.h"
#include "platform/foundation/detail/UTF8.h"

namespace foundation {

// The value becomes its description here, so a numeric conversion later sees only text: "%d" with
// a Value prints 0.
FormatArg::FormatArg(const Value& v) : storage_(v.description()) {}

namespace {

struct Conversion {
    std::string flags;
    std::string width;
    std::string precision;  // including the leading "." when given
    bool wide = false;      // an "l", "ll", "q", "z", "t" or "j" modifier: no narrowing to 32 bits
    char type = 0;
};

// Tries a stack buffer first. snprintf answers the full length without the terminator, so 127
// characters still fit and 128 or more take a second pass into a string of exact size; "%f" of
// 1e300 gets there.
std::string printed(const char* cFormat, auto value) {
    char small[128];
    int length = snprintf(small, sizeof small, cFormat, value);
    if (length < 0) return {};
    if (size_t(length) < sizeof small) return std::string(small, size_t(length));
    std::string big(size_t(length) + 1, '\0');
    snprintf(big.data(), big.size(), cFormat, value);
    big.resize(size_t(length));
    return big;
}

// The parsed length modifier is left out and the caller supplies its own, so the C format matches
// the type really passed: "%-5d" becomes "%-5lld".
std::string cFormatOf(const Conversion& c, const char* lengthAndType) {
    return "%" + c.flags + c.width + c.precision + lengthAndType;
}

int64_t signedArgument(const FormatArg::Storage& s) {
    if (auto i = std::get_if<int64_t>(&s)) return *i;
    if (auto u = std::get_if<uint64_t>(&s)) return int64_t(*u);
    if (auto d = std::get_if<double>(&s)) return std::isfinite(*d) && std::fabs(*d) < 9.2e18 ? int64_t(*d) : 0;
    if (auto p = std::get_if<const void*>(&s)) return int64_t(reinterpret_cast<uintptr_t>(*p));
    return 0;
}

double realArgument(const FormatArg::Storage& s) {
    if (auto i = std::get_if<int64_t>(&s)) return double(*i);
    if (auto u = std::get_if<uint64_t>(&s)) return double(*u);
    if (auto d = std::get_if<double>(&s)) return *d;
    return 0.0;
}

// The text form for "%@" and "%s".
std::string textArgument(const FormatArg::Storage& s) {
    if (std::holds_alternative<FormatArg::Null>(s)) return "(null)";
    if (auto text = std::get_if<std::string>(&s)) return *text;
    if (auto i = std::get_if<int64_t>(&s)) return std::to_string(*i);
    if (auto u = std::get_if<uint64_t>(&s)) return std::to_string(*u);
    if (auto d = std::get_if<double>(&s)) return detail::shortestReal(*d);
    if (auto p = std::get_if<const void*>(&s)) return printed("%p", *p);
    return {};
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "é" is two bytes but counts
// as one.
size_t formatCharacterCount(std::string_view text) {
    size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

// The cut comes before the measuring, so "%5.2s" with "abc" gives three spaces and "ab". A lone
// "." means precision 0 and leaves no text. Padding is spaces even under the "0" flag.
std::string padded(std::string text, const Conversion& c) {
    if (!c.precision.empty()) {
        // A precision cuts the text after that many bytes, as "%.Ns" does.
        size_t limit = size_t(std::atoi(c.precision.c_str() + 1));
        if (text.size() > limit) text.resize(limit);
    }
    size_t width = c.width.empty() ? 0 : size_t(std::atoi(c.width.c_str()));
    size_t length = formatCharacterCount(text);
    if (length >= width) return text;
    std::string padding(width - length, ' ');
    return c.flags.find('-') != std::string::npos ? text + padding : padding + text;
}

std::string convert(const Conversion& c, const FormatArg::Storage& arg) {
    switch (c.type) {
        case 'd':
        case 'i': {
            int64_t v = signedArgument(arg);
            // Keeps the low 32 bits and reads them as signed: 4294967297 prints as 1, 2147483648
            // as -2147483648.
            if (!c.wide) v = int32_t(uint32_t(uint64_t(v)));
            return printed(cFormatOf(c, "lld").c_str(), (long long)v);
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            uint64_t v = uint64_t(signedArgument(arg));
            if (!c.wide) v = uint32_t(v);
            const char type[] = {'l', 'l', c.type, '\0'};
            return printed(cFormatOf(c, type).c_str(), (unsigned long long)v);
        }
        // Only the low byte counts: 321 prints "A" (65).
        case 'c': return printed(cFormatOf(c, "c").c_str(), int(char(signedArgument(arg))));
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            const char type[] = {c.type, '\0'};
            return printed(cFormatOf(c, type).c_str(), realArgument(arg));
        }
        case 'p': {
            auto pointer = reinterpret_cast<const void*>(uintptr_t(signedArgument(arg)));
            // The precision is dropped because padded would cut hex digits off the address.
            return padded(pointer ? printed("%p", pointer) : "0x0", Conversion{c.flags, c.width, {}, false, 's'});
        }
        case 's':
        case '@': return padded(textArgument(arg), c);
    }
    return {};
}

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string stringWithFormat(std::string_view format, std::initializer_list<FormatArg> args) {
    std::string out;
    try {
        auto nextArg = args.begin();
        size_t i = 0;
        while (i < format.size()) {
            char ch = format[i];
            if (ch != '%') {
                out += ch;
                ++i;
                continue;
            }
            // Remembers where the "%" stood, so that an unfinished or unknown conversion can be
            // copied out whole.
            size_t start = i++;
            Conversion c;
            while (i < format.size() && isFlag(format[i])) c.flags += format[i++];
            while (i < format.size() && isDigit(format[i])) c.width += format[i++];
            if (i < format.size() && format[i] == '.') {
                c.precision = ".";
                ++i;
                while (i < format.size() && isDigit(format[i])) c.precision += format[i++];
            }
            while (i < format.size() && std::string_view("hlqLztj").find(format[i]) != std::string_view::npos) {
                if (format[i] != 'h' && format[i] != 'L') c.wide = true;
                ++i;
            }
            if (i >= format.size()) {
                out += format.substr(start);  // an unfinished conversion stays as written
                break;
            }
            c.type = format[i++];
            if (c.type == '%') {
                out += '%';
                continue;
            }
            if (std::string_view("diuxXocfFeEgGps@").find(c.type) == std::string_view::npos) {
                out += format.substr(start, i - start);  // unknown conversions stay as written
                continue;
            }
            // Scanning goes on, so the literal text after a conversion without an argument still
            // appears. "%%" and unknown conversions never get this far and use up no argument.
            if (nextArg == args.end()) continue;  // a missing argument prints nothing
            out += convert(c, (nextArg++)->storage());
        }
    } catch (...) {
        // Formatting never throws: an allocation failure leaves what was made so far.
    }
    return out;
}

}  // namespace foundation
