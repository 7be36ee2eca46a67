#include "measurement/foundation/DAVPackedEvent.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVValue.h"

// The bytes, in order: the time and the previous time (8 bytes each), the parameter count
// (4), the origin and the name, then per parameter its key, its kind (1 byte, DAVValueType)
// and its contents: 8 bytes for a double or an integer, a string otherwise. A string is its
// length (4 bytes) and its bytes. Numbers are in the machine's own byte order: the bytes
// never leave the process.

namespace {

using foundation::Value;

// A string packs when its length fits its 4 bytes.
bool fits(std::string_view text) { return text.size() <= UINT32_MAX; }

// The parameter's value when it packs: a measurement value whose contents are of its kind.
DAVValueRef packableValue(const Value& parameter) {
    DAVValueRef value = DAVValueFromObject(parameter);
    if (!value) return nullptr;
    const Value::Kind kind = value->value().kind();
    const bool matches = (value->isDouble() && kind == Value::Kind::Real) ||
                         (value->isInt64() && kind == Value::Kind::Integer) ||
                         (value->isString() && kind == Value::Kind::String && fits(*value->value().string()));
    return matches ? value : nullptr;
}

size_t packedSize(std::string_view text) { return sizeof(uint32_t) + text.size(); }

class Writer {
public:
    explicit Writer(char* out) : out_(out) {}
    template <class T>
    void number(T value) {
        std::memcpy(out_, &value, sizeof value);
        out_ += sizeof value;
    }
    void text(std::string_view text) {
        number(uint32_t(text.size()));
        std::memcpy(out_, text.data(), text.size());
        out_ += text.size();
    }

private:
    char* out_;
};

class Reader {
public:
    explicit Reader(const char* in) : in_(in) {}
    template <class T>
    T number() {
        T value;
        std::memcpy(&value, in_, sizeof value);
        in_ += sizeof value;
        return value;
    }
    std::string text() {
        const auto size = number<uint32_t>();
        std::string text(in_, size);
        in_ += size;
        return text;
    }

private:
    const char* in_;
};

}  // namespace

DAVPackedEvent::DAVPackedEvent(std::shared_ptr<DAVEvent> event) {
    if (!event) return;
    const foundation::Dictionary& parameters = event->parameters();
    if (!fits(event->origin()) || !fits(event->name()) || parameters.size() > UINT32_MAX) {
        whole_ = std::move(event);
        return;
    }
    size_t size = 2 * sizeof(double) + sizeof(uint32_t) + packedSize(event->origin()) + packedSize(event->name());
    for (const auto& [key, parameter] : parameters) {
        DAVValueRef value = fits(key) ? packableValue(parameter) : nullptr;
        if (!value) {
            whole_ = std::move(event);
            return;
        }
        size += packedSize(key) + 1;
        const std::string* text = value->value().string();
        size += text ? packedSize(*text) : sizeof(int64_t);
    }
    auto bytes = std::make_shared_for_overwrite<char[]>(size);
    Writer out(bytes.get());
    out.number(event->timestamp());
    out.number(event->previousTimestamp());
    out.number(uint32_t(parameters.size()));
    out.text(event->origin());
    out.text(event->name());
    for (const auto& [key, parameter] : parameters) {
        DAVValueRef value = DAVValueFromObject(parameter);
        out.text(key);
        out.number(uint8_t(value->valueType()));
        if (value->isDouble()) {
            out.number(value->doubleValue());
        } else if (value->isInt64()) {
            out.number(value->int64Value());
        } else {
            out.text(*value->value().string());
        }
    }
    bytes_ = std::move(bytes);
}

std::shared_ptr<DAVEvent> DAVPackedEvent::unpack() const {
    if (!bytes_) return whole_;
    Reader in(bytes_.get());
    const auto timestamp = in.number<double>();
    const auto previousTimestamp = in.number<double>();
    const auto count = in.number<uint32_t>();
    std::string origin = in.text();
    std::string name = in.text();
    foundation::Dictionary parameters;
    for (uint32_t index = 0; index < count; ++index) {
        std::string key = in.text();
        DAVValueRef value;
        switch (in.number<uint8_t>()) {
            case kDAVValueTypeDouble: value = DAVValue::initWithDouble(in.number<double>()); break;
            case kDAVValueTypeInt64: value = DAVValue::initWithInt64(in.number<int64_t>()); break;
            default: value = DAVValue::initWithString(in.text()); break;
        }
        // Written in key order: each key goes at the end.
        parameters.emplace_hint(parameters.end(), std::move(key), DAVValueObject(std::move(value)));
    }
    return std::make_shared<DAVEvent>(std::move(origin), std::move(name), timestamp, previousTimestamp,
                                      std::move(parameters));
}
