#include <cinttypes>
#include <cmath>
#include <ctime>

#include "platform/foundation/detail/ShortestReal.h"
#include "platform/foundation/detail/UTF8.h"
#include "platform/foundation/detail/XMLPropertyList.h"

namespace foundation::detail {

namespace {

std::string base64(const Data& data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        uint32_t n = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 0x3F];
    }
    if (i + 1 == data.size()) {
        uint32_t n = uint32_t(data[i]) << 16;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 0x3F];
        out += "==";
    } else if (i + 2 == data.size()) {
        uint32_t n = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 0x3F];
        out += alphabet[(n >> 6) & 0x3F];
        out += '=';
    }
    return out;
}

std::string realText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "+infinity" : "-infinity";
    return shortestReal(value);
}

std::string dateText(const Date& date) {
    double seconds = std::floor(date.timeIntervalSince1970());
    struct tm parts {};
    time_t time = std::fabs(seconds) < 1e15 ? time_t(seconds) : 0;
    gmtime_r(&time, &parts);
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02dZ", (long long)parts.tm_year + 1900,
             parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

class XMLWriter {
public:
    bool write(const Value& value, int level) {
        std::string indent(size_t(level), '\t');
        switch (value.kind()) {
            case Value::Kind::Null: return fail("null has no property-list form");
            case Value::Kind::Object: return fail("an object has no property-list form");
            case Value::Kind::Bool: out += indent + (value.boolValue() ? "<true/>\n" : "<false/>\n"); return true;
            case Value::Kind::Integer: return element(indent, "integer", std::to_string(value.longLongValue()));
            case Value::Kind::Unsigned: return element(indent, "integer", std::to_string(value.unsignedLongLongValue()));
            case Value::Kind::Real: return element(indent, "real", realText(value.doubleValue()));
            case Value::Kind::Date: return element(indent, "date", dateText(*value.date()));
            case Value::Kind::Data: return element(indent, "data", base64(*value.data()));
            case Value::Kind::String: return text(indent, "string", *value.string());
            case Value::Kind::Array:
                if (value.array()->empty()) return element(indent, "array/", {});
                out += indent + "<array>\n";
                for (const auto& element : *value.array()) {
                    if (!write(element, level + 1)) return false;
                }
                out += indent + "</array>\n";
                return true;
            case Value::Kind::Dictionary:
                if (value.dictionary()->empty()) return element(indent, "dict/", {});
                out += indent + "<dict>\n";
                for (const auto& [key, element] : *value.dictionary()) {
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

    bool element(const std::string& indent, const std::string& name, const std::string& content) {
        if (name.back() == '/') {
            out += indent + "<" + name + ">\n";
        } else {
            out += indent + "<" + name + ">" + content + "</" + name + ">\n";
        }
        return true;
    }

    bool text(const std::string& indent, const std::string& name, const std::string& content) {
        if (!isValidUTF8(content)) return fail("string is not valid UTF-8");
        if (content.find('\0') != std::string::npos) return fail("a NUL character cannot be written in XML");
        std::string escaped;
        for (char c : content) {
            switch (c) {
                case '&': escaped += "&amp;"; break;
                case '<': escaped += "&lt;"; break;
                case '>': escaped += "&gt;"; break;
                default: escaped += c;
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
    if (!writer.write(value, 0)) {
        failure = writer.failure;
        return std::nullopt;
    }
    writer.out += "</plist>\n";
    return Data(writer.out.begin(), writer.out.end());
}

}  // namespace foundation::detail
