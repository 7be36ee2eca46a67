// Value::description(): the platform's old-style text form, as its logs
// show collections:
//
//   {
//       key = value;
//       nested =     {
//           "two words" = (
//               1,
//               2
//           );
//       };
//   }
//
// A nested collection starts with its own indentation after "key = ", as the
// platform prints it. Strings inside collections are quoted unless they consist of
// letters, digits and "_" only; non-ASCII characters are written as \Uxxxx.

#include <cinttypes>
#include <cmath>
#include <ctime>

#include "platform/foundation/Value.h"
#include "platform/foundation/detail/ShortestReal.h"
#include "platform/foundation/detail/UTF8.h"

namespace foundation {

namespace {

std::string indentation(int level) { return std::string(size_t(level) * 4, ' '); }

// The empty string needs quotes or nothing would show after "key = ". Bytes of non-ASCII
// characters lie outside the plain ranges, so such text is quoted too, and so is the string "-5",
// which sets it apart from the number -5.
bool needsQuotes(const std::string& text) {
    if (text.empty()) return true;
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) return true;
    }
    return false;
}

void appendUTF16Escape(std::string& out, uint16_t unit) {
    // Holds the backslash, the U, four hexadecimal digits and the terminating zero: 7 bytes.
    char buffer[8];
    snprintf(buffer, sizeof buffer, "\\U%04x", unit);
    out += buffer;
}

std::string quoted(const std::string& text) {
    if (!needsQuotes(text)) return text;
    std::string out = "\"";
    size_t position = 0;
    while (position < text.size()) {
        // decodeUTF8 gets position by reference, so the start is kept: after a failed decode the
        // loop resumes exactly one byte further on, which also guarantees that it ends.
        size_t start = position;
        auto decoded = detail::decodeUTF8(text, position);
        if (!decoded) {
            // The cast to uint8_t stops a negative char from being sign-extended: byte 0xFF gives
            // \U00ff, not \Uffff.
            appendUTF16Escape(out, uint8_t(text[start]));  // a stray byte, shown as its value
            position = start + 1;
            continue;
        }
        char32_t c = *decoded;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += char(c);
                } else if (c < 0x10000) {
                    appendUTF16Escape(out, uint16_t(c));
                } else {
                    // Characters past U+FFFF are written as a UTF-16 surrogate pair. U+1F600 less
                    // 0x10000 is 0xF600; its upper bits 0x3D give \Ud83d and its lower ten bits
                    // 0x200 give \Ude00.
                    appendUTF16Escape(out, uint16_t(0xD800 + ((c - 0x10000) >> 10)));
                    appendUTF16Escape(out, uint16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
                }
        }
    }
    return out + "\"";
}

std::string dateText(const Date& date) {
    // Rounded down rather than toward zero, so that times before 1970 fall in the right second:
    // -0.5 becomes -1, shown as 1969-12-31 23:59:59.
    double seconds = std::floor(date.timeIntervalSince1970());
    // The negated test also catches NaN, and the bound keeps the conversion to time_t within its
    // range; a date refused here is shown as its plain number of seconds.
    if (!(std::fabs(seconds) < 1e15)) return detail::shortestReal(date.timeIntervalSince1970());
    time_t time = time_t(seconds);
    struct tm parts {};
    if (!gmtime_r(&time, &parts)) return detail::shortestReal(date.timeIntervalSince1970());
    char buffer[64];
    strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return buffer;
}

std::string dataText(const Data& data) {
    static const char* digits = "0123456789abcdef";
    std::string out = "<";
    for (size_t i = 0; i < data.size(); ++i) {
        // A space after every fourth byte: 01 02 03 04 05 is written <01020304 05>, and empty data
        // <>.
        if (i > 0 && i % 4 == 0) out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out + ">";
}

// Recursive worker of description(). `level` is the indentation of the value's own brackets, and
// `nested` is true for anything inside a collection, where strings need quotes; a string described
// by itself is returned as it is.
std::string describe(const Value& value, int level, bool nested) {
    switch (value.kind()) {
        case Value::Kind::Null: return "<null>";
        case Value::Kind::Bool: return value.boolValue() ? "1" : "0";
        case Value::Kind::Integer: return std::to_string(value.longLongValue());
        case Value::Kind::Unsigned: return std::to_string(value.unsignedLongLongValue());
        case Value::Kind::Real: return detail::shortestReal(value.doubleValue());
        case Value::Kind::String: return nested ? quoted(*value.string()) : *value.string();
        case Value::Kind::Data: return dataText(*value.data());
        case Value::Kind::Date: return dateText(*value.date());
        case Value::Kind::Object: {
            const ObjectRef& ref = *value.objectRef();
            // The function casts the pointer back to the type it was made for in Value::object, so
            // it must only be given the pointer from the same ObjectRef, and not a null one.
            if (ref.describe && ref.pointer) return ref.describe(ref.pointer.get());
            char buffer[64];
            snprintf(buffer, sizeof buffer, "<object: %p>", value.objectRef()->pointer.get());
            return buffer;
        }
        case Value::Kind::Array: {
            std::string out = indentation(level) + "(\n";
            bool first = true;
            for (const auto& element : *value.array()) {
                if (!first) out += ",\n";
                first = false;
                // A collection inside adds its own indentation after this one, so its opening
                // bracket stands twice as far in as a scalar in the same place, while its closing
                // bracket lines up with the scalars.
                out += indentation(level + 1) + describe(element, level + 1, true);
            }
            // The last element has no line break yet, and an empty array has already written one
            // after its bracket, so it comes out as "(", a line break and ")".
            return out + (first ? "" : "\n") + indentation(level) + ")";
        }
        case Value::Kind::Dictionary: {
            std::string out = indentation(level) + "{\n";
            // The map is sorted by the bytes of its keys, so equal dictionaries print alike, with
            // "Zebra" before "apple".
            for (const auto& [key, element] : *value.dictionary()) {
                out += indentation(level + 1) + quoted(key) + " = " + describe(element, level + 1, true) + ";\n";
            }
            return out + indentation(level) + "}";
        }
    }
    return {};
}

}  // namespace

std::string Value::description() const { return describe(*this, 0, false); }

std::string Value::className() const {
    switch (kind()) {
        case Kind::Null: return "(null)";
        case Kind::Bool:
        case Kind::Integer:
        case Kind::Unsigned:
        case Kind::Real: return "NSNumber";
        case Kind::String: return "NSString";
        case Kind::Data: return "NSData";
        case Kind::Date: return "NSDate";
        case Kind::Array: return "NSArray";
        case Kind::Dictionary: return "NSDictionary";
        case Kind::Object: return "NSObject";
    }
    return "NSObject";
}

}  // namespace foundation
