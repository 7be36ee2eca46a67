// Value::toJSON: a small writer of its own, so that integers keep their exact 64-bit
// text, integral reals keep a ".0" (and read back as reals) and the pretty form
// matches the platform's ("key" : value, two-space indentation).

#include <cmath>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/detail/SerialisationError.h"
#include "platform/foundation/detail/ShortestReal.h"
#include "platform/foundation/detail/UTF8.h"

namespace foundation {

namespace {

// Appends the text of a value tree to out by recursion. A false result passes straight up through
// the callers, leaving the reason in failure and an incomplete text in out, so out may be used
// only after write() returns true.
class JSONWriter {
public:
    explicit JSONWriter(bool pretty) : pretty_(pretty) {}

    // level is the nesting depth of the value and affects only the indentation; the root is at 0.
    bool write(const Value& value, int level) {
        switch (value.kind()) {
            case Value::Kind::Null: out += "null"; return true;
            case Value::Kind::Bool: out += value.boolValue() ? "true" : "false"; return true;
            case Value::Kind::Integer: out += std::to_string(value.longLongValue()); return true;
            case Value::Kind::Unsigned: out += std::to_string(value.unsignedLongLongValue()); return true;
            case Value::Kind::Real: return writeReal(value.doubleValue());
            case Value::Kind::String: return writeString(*value.string());
            case Value::Kind::Array: return writeArray(*value.array(), level);
            case Value::Kind::Dictionary: return writeDictionary(*value.dictionary(), level);
            case Value::Kind::Data: return fail("Invalid type in JSON write (data)");
            case Value::Kind::Date: return fail("Invalid type in JSON write (date)");
            case Value::Kind::Object: return fail("Invalid type in JSON write (object)");
        }
        // Reached only if kind() holds something outside the enumerators above.
        return fail("Invalid type in JSON write");
    }

    std::string out;
    std::string failure;

private:
    bool fail(std::string reason) {
        failure = std::move(reason);
        return false;
    }

    bool writeReal(double v) {
        // JSON has no notation for infinity or NaN.
        if (!std::isfinite(v)) return fail("Invalid number value (infinite or NaN) in JSON write");
        std::string text = detail::shortestReal(v);
        // Text with neither a point nor an exponent would read back as an integer: "3" becomes
        // "3.0", while "0.5" and "1e+20" stay as they are.
        if (text.find_first_of(".e") == std::string::npos) text += ".0";
        out += text;
        return true;
    }

    bool writeString(const std::string& s) {
        // The bytes are copied through below without decoding, so the encoding has to be checked
        // first.
        if (!detail::isValidUTF8(s)) return fail("Invalid UTF-8 string in JSON write");
        out += '"';
        // The loop variable is unsigned so that UTF-8 bytes from 0x80 up do not become negative
        // and pass the c < 0x20 test.
        for (unsigned char c : s) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        char buffer[8];
                        snprintf(buffer, sizeof buffer, "\\u%04x", c);
                        out += buffer;
                    } else {
                        out += char(c);
                    }
            }
        }
        out += '"';
        return true;
    }

    // Does nothing in compact form, so callers need not test pretty_ themselves.
    void newline(int level) {
        if (!pretty_) return;
        out += '\n';
        out.append(size_t(level) * 2, ' ');
    }

    // Elements are indented one level deeper than the brackets. Pretty-printing an array holding 1
    // at level 0 puts "[" on one line, "1" after two spaces on the next and "]" on the last.
    bool writeArray(const Array& array, int level) {
        out += '[';
        bool first = true;
        for (const auto& element : array) {
            if (!first) out += ',';
            first = false;
            newline(level + 1);
            if (!write(element, level + 1)) return false;
        }
        // first is still true for an empty array, which therefore stays "[]" in the pretty form
        // too.
        if (!first) newline(level);
        out += ']';
        return true;
    }

    bool writeDictionary(const Dictionary& dictionary, int level) {
        out += '{';
        bool first = true;
        for (const auto& [key, element] : dictionary) {
            if (!first) out += ',';
            first = false;
            newline(level + 1);
            // Keys go through the same UTF-8 check and escaping as string values, so a bad key
            // fails the whole write.
            if (!writeString(key)) return false;
            out += pretty_ ? " : " : ":";
            if (!write(element, level + 1)) return false;
        }
        if (!first) newline(level);
        out += '}';
        return true;
    }

    bool pretty_;
};

}  // namespace

std::optional<std::string> Value::toJSON(JSONWriteOptions options, Error* error) const {
    JSONWriter writer(options.prettyPrinted);
    // On failure the partial text is dropped with the writer, and the caller gets the reason
    // through error.
    if (!writer.write(*this, 0)) {
        detail::setWriteError(error, detail::kWriteStreamErrorCode, writer.failure);
        return std::nullopt;
    }
    return std::move(writer.out);
}

}  // namespace foundation
