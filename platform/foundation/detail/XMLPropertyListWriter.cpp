/*
 * Writes a Value as XML property-list text by walking it recursively and appending to one string.
 * Numbers, dates and data are first turned into text by the free functions, while strings and
 * dictionary keys are checked and escaped on the way. Every value fills whole lines, and each
 * container level indents by one more tab. The first value that has no XML form sets a reason and
 * returns false through all the levels, and the partly written text is then dropped.
 */
#include <cinttypes>
#include <cmath>
#include <ctime>

#include "platform/foundation/detail/ShortestReal.h"
#include "platform/foundation/detail/UTF8.h"
#include "platform/foundation/detail/XMLPropertyList.h"

namespace foundation::detail {

namespace {

// Takes 24 bits at a time and writes them as four 6-bit indexes into the alphabet: the bytes 1, 2,
// 3 make 0x010203, whose indexes 0, 16, 8, 3 give "AQID". The output has no line breaks, and empty
// data gives an empty string.
std::string base64(const Data& data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for data shorter than two bytes.
    for (; i + 2 < data.size(); i += 3) {
        uint32_t n = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 0x3F];
    }
    // One byte left over fills two characters, the second padded with zero bits: 0xFF gives
    // "/w==".
    if (i + 1 == data.size()) {
        uint32_t n = uint32_t(data[i]) << 16;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 0x3F];
        out += "==";
    } else if (i + 2 == data.size()) {
        // Two bytes left over fill three characters: 0xFF 0xFF gives "//8=".
        uint32_t n = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 0x3F];
        out += alphabet[(n >> 6) & 0x3F];
        out += '=';
    }
    return out;
}

std::string realText(double value) {
    // NaN and the infinities are spelled out here, so shortestReal is given finite values only.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "+infinity" : "-infinity";
    return shortestReal(value);
}

// Dates farther than this from 1970 have no calendar form here.
constexpr double kLargestDateSeconds = 1e15;

std::optional<std::string> dateText(const Date& date) {
    // Rounds down rather than towards zero, so half a second before 1970 becomes -1 and is written
    // 1969-12-31T23:59:59Z. Fractions of a second are not kept.
    double seconds = std::floor(date.timeIntervalSince1970());
    // Has to come before the cast to time_t, which is undefined for a value out of range. The
    // limit is about 31.7 million years, so the year also fits the int in `parts`.
    if (!(std::fabs(seconds) < kLargestDateSeconds)) return std::nullopt;  // also NaN
    struct tm parts {};
    time_t time = time_t(seconds);
    gmtime_r(&time, &parts);
    char buffer[64];
    // tm_year counts from 1900 and tm_mon from 0. Years below 1000 are padded to four digits.
    snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02dZ", (long long)parts.tm_year + 1900,
             parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return std::string(buffer);
}

// Code points XML 1.0 has no form for, not even as a character reference.
bool isOutsideXML(char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF;
}

// Serves one document: `out` only grows, and after a false result it holds an unfinished text that
// must not be used.
class XMLWriter {
public:
    // `level` is the number of tabs before the value. False means `failure` is set, and callers
    // must stop at once.
    bool write(const Value& value, int level) {
        std::string indent(size_t(level), '\t');
        switch (value.kind()) {
            case Value::Kind::Null: return fail("null has no property-list form");
            case Value::Kind::Object: return fail("an object has no property-list form");
            case Value::Kind::Bool: out += indent + (value.boolValue() ? "<true/>\n" : "<false/>\n"); return true;
            case Value::Kind::Integer: return element(indent, "integer", std::to_string(value.longLongValue()));
            // Kept apart from the signed case because 18446744073709551615, for one, has no long
            // long form.
            case Value::Kind::Unsigned:
                return element(indent, "integer", std::to_string(value.unsignedLongLongValue()));
            case Value::Kind::Real: return element(indent, "real", realText(value.doubleValue()));
            case Value::Kind::Date: {
                auto text = dateText(*value.date());
                if (!text)
                    return fail("a date more than 10^15 seconds from 1970, or not a number, cannot be written in XML");
                return element(indent, "date", *text);
            }
            case Value::Kind::Data: return element(indent, "data", base64(*value.data()));
            case Value::Kind::String: return text(indent, "string", *value.string());
            case Value::Kind::Array:
                // The slash at the end of the name asks element() for a self-closing tag.
                if (value.array()->empty()) return element(indent, "array/", {});
                out += indent + "<array>\n";
                // The loop variable hides the method element() inside this loop; the dictionary
                // loop below does the same.
                for (const auto& element : *value.array()) {
                    if (!write(element, level + 1)) return false;
                }
                out += indent + "</array>\n";
                return true;
            case Value::Kind::Dictionary:
                if (value.dictionary()->empty()) return element(indent, "dict/", {});
                out += indent + "<dict>\n";
                for (const auto& [key, element] : *value.dictionary()) {
                    // A key stands on the line before its value, at the same depth. If the key is
                    // refused, the value is not written.
                    if (!text(indent + "\t", "key", key) || !write(element, level + 1)) return false;
                }
                out += indent + "</dict>\n";
                return true;
        }
        return fail("unknown kind");
    }

    std::string out;
    std::string failure;

private:
    bool fail(std::string reason) {
        failure = std::move(reason);
        return false;
    }

    // Expects content that is already escaped and a name that is not empty. It returns true so
    // that callers can return its result directly.
    bool element(const std::string& indent, const std::string& name, const std::string& content) {
        if (name.back() == '/') {
            out += indent + "<" + name + ">\n";
        } else {
            out += indent + "<" + name + ">" + content + "</" + name + ">\n";
        }
        return true;
    }

    // Checks and escapes one code point at a time, so "a<b&c" becomes "a&lt;b&amp;c". One bad
    // character fails the whole document instead of being dropped.
    bool text(const std::string& indent, const std::string& name, const std::string& content) {
        std::string escaped;
        for (size_t i = 0; i < content.size();) {
            // decodeUTF8 moves `i` on, so `start` to `i` spans the character's bytes, which the
            // default case copies unchanged.
            size_t start = i;
            auto c = decodeUTF8(content, i);
            if (!c) return fail("string is not valid UTF-8");
            if (isOutsideXML(*c)) {
                char code[16];
                snprintf(code, sizeof code, "U+%04X", unsigned(*c));
                return fail(std::string("the character ") + code + " cannot be written in XML");
            }
            switch (*c) {
                case '&': escaped += "&amp;"; break;
                case '<': escaped += "&lt;"; break;
                case '>': escaped += "&gt;"; break;
                case '\r': escaped += "&#13;"; break;  // raw, a reader would take it for a line feed
                default: escaped.append(content, start, i - start);
            }
        }
        return element(indent, name, escaped);
    }
};

}  // namespace

std::optional<Data> writeXMLPropertyList(const Value& value, std::string& failure) {
    XMLWriter writer;
    writer.out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\">\n";
    // The root value starts at level 0, so it is not indented inside the plist element.
    if (!writer.write(value, 0)) {
        failure = writer.failure;
        return std::nullopt;
    }
    writer.out += "</plist>\n";
    return Data(writer.out.begin(), writer.out.end());
}

}  // namespace foundation::detail
