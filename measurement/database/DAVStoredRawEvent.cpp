/*
 * Reads a stored event message field by field, keeps its parameters as views into the row's bytes,
 * and writes the upload encoding from them without building an event object. readInPlace has to
 * succeed before anything is answered without event_, because it fills parameters_, origin_ and
 * previousTimestamp_. While event_ is null the methods work from those fields; once event() or
 * setPreviousTimestamp makes the object, they work from it instead. One template, writeEncoding,
 * runs over a counting sink or an appending sink, so the size and the bytes follow the same steps.
 */
#include "measurement/database/DAVStoredRawEvent.h"

#include <cstring>

#include "measurement/database/DAVWireBytes.h"
#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVNumericUtil.h"
#include "measurement/foundation/DAVValue.h"
#include "measurement/wire/DAVPBEvent.h"
#include "platform/foundation/Text.h"

namespace {

using foundation::Value;
using Parameter = DAVStoredRawEvent::Parameter;
using Kind = Parameter::Kind;

constexpr char kStoredOriginParameter[] = "_o";
constexpr char kConversionParameter[] = "_c";
constexpr char kRealtimeParameter[] = "_r";

// Field numbers of Event and EventParam (measurement/wire/proto).
enum : uint32_t { kEventParams = 1, kEventName = 2, kEventTime = 3, kEventPreviousTime = 4 };
// An EventParam with any other field number, 4 for example, is refused by readParameter, and
// readInPlace then refuses the whole row.
enum : uint32_t { kParamName = 1, kParamString = 2, kParamInt64 = 3, kParamDouble = 5 };

// 1 to maxLength ASCII letters, digits and underscores: a name every internal-name check
// takes. Other names may be valid too; they are only not read in place.
bool isASCIIName(std::string_view text, size_t maxLength) {
    if (text.empty() || text.size() > maxLength) return false;
    for (const char c : text) {
        // The ranges are spelled out so that the locale plays no part; the bytes of a non-ASCII
        // character fall outside all of them, whether char is signed or not.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// A forwarded origin ("<name>+vtm") or an internal one.
bool isASCIIOrigin(std::string_view origin) {
    const std::string_view suffix = kDAVTagManagerOriginSuffix;
    // One suffix at most is taken off: "+vtm" alone leaves an empty name and "a+vtm+vtm" leaves
    // "a+vtm", and isASCIIName refuses both.
    if (origin.ends_with(suffix)) origin.remove_suffix(suffix.size());
    return isASCIIName(origin, kDAVDataTypeEventMaxOriginLength);
}

// One EventParam holding a name and exactly one string, int64 or double value.
std::optional<Parameter> readParameter(std::string_view bytes) {
    auto reader = davwire::readerOf(bytes);
    Parameter parameter;
    bool named = false;
    int values = 0;
    while (!reader.atEnd()) {
        auto key = reader.varint();
        if (!key) return std::nullopt;
        // A key packs the field number above three bits of wire type: 18 is field 2 (18 >> 3) with
        // type 2 (18 & 7), a length-delimited string.
        const uint64_t field = *key >> 3;
        const uint64_t type = *key & 7;
        // A second name does not match here because of `named`, so it ends in the last branch and
        // the parameter is refused.
        if (field == kParamName && type == davwire::kLengthDelimited && !named) {
            auto name = reader.lengthDelimited();
            if (!name) return std::nullopt;
            parameter.name = *name;
            named = true;
            continue;
        }
        if (field == kParamString && type == davwire::kLengthDelimited) {
            auto text = reader.lengthDelimited();
            if (!text) return std::nullopt;
            parameter.kind = Kind::String;
            parameter.text = *text;
        } else if (field == kParamInt64 && type == davwire::kVarint) {
            auto integer = reader.varint();
            if (!integer) return std::nullopt;
            parameter.kind = Kind::Int64;
            // Negative numbers travel as their two's complement: -1 is stored as the varint 2^64 -
            // 1, and the cast brings it back.
            parameter.integer = int64_t(*integer);
        } else if (field == kParamDouble && type == davwire::kFixed64) {
            auto bits = reader.fixed64();
            if (!bits) return std::nullopt;
            parameter.kind = Kind::Double;
            // Copies the bit pattern; a cast would convert the integer's value instead.
            std::memcpy(&parameter.real, &*bits, sizeof parameter.real);
        } else {
            return std::nullopt;
        }
        ++values;
    }
    // Counting the values refuses a parameter with none, with two of one kind, or with a string
    // beside an int64, so no choice between them is ever made.
    if (!named || values != 1) return std::nullopt;
    return parameter;
}

// A string value that needs no normalising: valid UTF-8 of 1 to 256 code points.
bool isPlainText(std::string_view text) {
    // The limit is in code points, not bytes: 256 four-byte characters are 1024 bytes and still
    // pass. Validity is tested first, since a count means little on broken UTF-8.
    return !text.empty() && foundation::isValidUTF8(text) &&
           foundation::codePointCount(text) <= size_t(kDAVDataTypeInternalEventParameterMaxValueLength);
}

// Has the same two methods as AppendingSink, so the write templates take either; a method added to
// one is needed in the other.
struct CountingSink {
    size_t size = 0;
    void varint(uint64_t value) { size += davwire::varintLength(value); }
    void bytes(const void*, size_t count) { size += count; }
};

struct AppendingSink {
    foundation::Data& out;
    void varint(uint64_t value) { davwire::appendVarint(out, value); }
    void bytes(const void* first, size_t count) { davwire::appendBytes(out, first, count); }
};

template <class Sink>
void writeKey(Sink& sink, uint32_t field, davwire::WireType type) {
    // Field 1 with the length-delimited type gives (1 << 3) | 2 = 10; field numbers below 16 fit a
    // one-byte key.
    sink.varint((field << 3) | type);
}

template <class Sink>
void writeText(Sink& sink, uint32_t field, std::string_view text) {
    writeKey(sink, field, davwire::kLengthDelimited);
    sink.varint(text.size());
    sink.bytes(text.data(), text.size());
}

// An EventParam's fields, as the message encoder writes them (tag order).
template <class Sink>
void writeParameterFields(Sink& sink, const Parameter& parameter) {
    writeText(sink, kParamName, parameter.name);
    switch (parameter.kind) {
        case Kind::String: writeText(sink, kParamString, parameter.text); break;
        case Kind::Int64:
            writeKey(sink, kParamInt64, davwire::kVarint);
            sink.varint(uint64_t(parameter.integer));
            break;
        case Kind::Double: {
            uint8_t bytes[8];
            uint64_t bits = 0;
            std::memcpy(&bits, &parameter.real, sizeof bits);
            // Lowest byte first, whatever the host's byte order: 1.0 (0x3FF0000000000000) becomes
            // six zero bytes, then F0, 3F.
            for (auto& byte : bytes) {
                byte = uint8_t(bits);
                bits >>= 8;
            }
            writeKey(sink, kParamDouble, davwire::kFixed64);
            sink.bytes(bytes, sizeof bytes);
            break;
        }
    }
}

}  // namespace

// The views readInPlace takes point into bytes_, so bytes_ must not be changed or replaced once it
// has run.
DAVStoredRawEvent::DAVStoredRawEvent(int64_t rowID, std::string name, double timestamp, foundation::Data bytes)
    : rowID_(rowID), name_(std::move(name)), timestamp_(timestamp), bytes_(std::move(bytes)) {}

// Answers false at the first thing it cannot keep exactly. parameters_ may be partly filled by
// then, so none of the in-place fields may be used after a false answer.
bool DAVStoredRawEvent::readInPlace() {
    if (rowID_ < 0 || !isASCIIName(name_, kDAVDataTypeEventMaxNameLength)) return false;
    auto reader = davwire::readerOf(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
    std::optional<int64_t> previousMilliseconds;
    int publicNames = 0;
    while (!reader.atEnd()) {
        auto key = reader.varint();
        if (!key) return false;
        const uint64_t field = *key >> 3;
        const uint64_t type = *key & 7;
        if (field == kEventParams && type == davwire::kLengthDelimited) {
            auto bytes = reader.lengthDelimited();
            auto parameter = bytes ? readParameter(*bytes) : std::nullopt;
            if (!parameter || !isASCIIName(parameter->name, kDAVDataTypeEventParameterMaxNameLength)) return false;
            // Strictly ascending also rules out duplicates: "a" after "a" fails just as "a" after
            // "b" does. writeEncoding keeps this order, so it never has to sort.
            if (!parameters_.empty() && !(parameters_.back().name < parameter->name)) return false;
            if (parameter->kind == Kind::String && !isPlainText(parameter->text)) return false;
            // front() has a character to read because isASCIIName has already refused an empty
            // name.
            if (parameter->name.front() != '_') ++publicNames;
            parameters_.push_back(*parameter);
        } else if (field == kEventTime && type == davwire::kVarint) {
            // The row's own time is the event's time.
            if (!reader.varint()) return false;
        } else if (field == kEventPreviousTime && type == davwire::kVarint && !previousMilliseconds) {
            auto previous = reader.varint();
            if (!previous) return false;
            previousMilliseconds = int64_t(*previous);
        } else {
            return false;
        }
    }
    // Names that start with "_" are outside the limit: 25 public names plus "_o" and "_r" pass,
    // while 26 public names do not.
    if (publicNames > kDAVDataTypeEventParameterMaxCount || parameterNamed(kConversionParameter)) return false;
    const Parameter* origin = parameterNamed(kStoredOriginParameter);
    if (!origin || origin->kind != Kind::String || !isASCIIOrigin(origin->text)) return false;
    const Parameter* realtime = parameterNamed(kRealtimeParameter);
    if (realtime && !(realtime->kind == Kind::Int64 && realtime->integer == 1)) return false;
    // Stored milliseconds become seconds, 1500 giving 1.5; a message without a previous time gets
    // 0.
    previousTimestamp_ = double(previousMilliseconds.value_or(0)) / 1000.0;
    if (previousTimestamp_ > timestamp_) return false;
    origin_ = origin->text;
    return true;
}

// The pointer leads into parameters_, so it holds only while nothing is added there; readInPlace
// calls this after its loop for that reason.
const Parameter* DAVStoredRawEvent::parameterNamed(std::string_view name) const {
    for (const auto& parameter : parameters_) {
        if (parameter.name == name) return &parameter;
    }
    return nullptr;
}

const std::string& DAVStoredRawEvent::name() const { return event_ ? event_->name() : name_; }

double DAVStoredRawEvent::timestamp() const { return event_ ? event_->timestamp() : timestamp_; }

bool DAVStoredRawEvent::isRealtime() const {
    // Read in place, "_r" is int64 1 when it is there.
    return event_ ? event_->isRealtime() : parameterNamed(kRealtimeParameter) != nullptr;
}

// Without an event object the answer is no, because readInPlace refuses a row that has "_c".
bool DAVStoredRawEvent::isConversion() const { return event_ && event_->isConversion(); }

bool DAVStoredRawEvent::hasParameter(std::string_view name) const {
    return event_ ? event_->parameters().find(name) != event_->parameters().end() : parameterNamed(name) != nullptr;
}

std::optional<int64_t> DAVStoredRawEvent::int64Parameter(std::string_view name) const {
    if (!event_) {
        const Parameter* found = parameterNamed(name);
        if (!found || found->kind != Kind::Int64) return std::nullopt;
        return found->integer;
    }
    auto found = event_->parameters().find(name);
    if (found == event_->parameters().end()) return std::nullopt;
    // An entry of another type answers nothing, as the in-place branch does for a kind other than
    // Int64.
    auto value = DAVValueFromObject(found->second);
    if (!value || !value->isInt64()) return std::nullopt;
    return value->int64Value();
}

// Const to callers, yet it fills the mutable event_ and so switches every later answer to the
// object. The reference is to the member itself, so a later setPreviousTimestamp can change what
// it shows. When creation gives null, the next call tries again.
const std::shared_ptr<DAVEvent>& DAVStoredRawEvent::event() const {
    if (event_) return event_;
    foundation::Dictionary parameters;
    for (const auto& parameter : parameters_) {
        // The origin is stored among the parameters but handed to the event as its own argument,
        // so it is not passed twice.
        if (parameter.name == kStoredOriginParameter) continue;
        DAVValueRef value;
        switch (parameter.kind) {
            case Kind::String: value = DAVValue::initWithString(std::string(parameter.text)); break;
            case Kind::Int64: value = DAVValue::initWithInt64(parameter.integer); break;
            case Kind::Double: value = DAVValue::initWithDouble(parameter.real); break;
        }
        parameters.emplace(std::string(parameter.name), DAVValueObject(value));
    }
    event_ = DAVEvent::initWithOrigin(Value(std::string(origin_)), false, Value(name_), timestamp_, previousTimestamp_,
                                      parameters);
    return event_;
}

void DAVStoredRawEvent::setPreviousTimestamp(double previousTimestamp) {
    // A previous time after the time is reported by the event's creation.
    if (!event_ && previousTimestamp <= timestamp_) {
        // With a time of 100, a previous time of 90 or 100 is just noted here; 120 goes on to make
        // the event object, which stays in use even when the copy is refused.
        previousTimestamp_ = previousTimestamp;
        return;
    }
    const auto& made = event();
    if (!made) return;
    // event_ is replaced only by a copy that was made, so a refusal leaves the earlier object in
    // place.
    if (auto copy = made->copyWithPreviousTimestamp(previousTimestamp)) event_ = std::move(copy);
}

template <class Sink>
void DAVStoredRawEvent::writeEncoding(Sink& sink) const {
    // A length has to precede its contents, so each parameter is written twice, first only to be
    // counted. For "a" = int64 1 the name takes 3 bytes and the value 2, so key 10 and length 5 go
    // before them.
    for (const auto& parameter : parameters_) {
        CountingSink fields;
        writeParameterFields(fields, parameter);
        writeKey(sink, kEventParams, davwire::kLengthDelimited);
        sink.varint(fields.size);
        writeParameterFields(sink, parameter);
    }
    // The name is added here because the row keeps it in its own column, outside the stored
    // message.
    writeText(sink, kEventName, name_);
    writeKey(sink, kEventTime, davwire::kVarint);
    sink.varint(uint64_t(DAVMillisecondsFromSeconds(timestamp_)));
    if (previousTimestamp_ > kDAVEventNoPreviousTimestamp) {
        writeKey(sink, kEventPreviousTime, davwire::kVarint);
        sink.varint(uint64_t(DAVMillisecondsFromSeconds(previousTimestamp_)));
    }
}

// In place, the values are encoded and parsed again into a fresh message, so changing that message
// does not alter this event.
NANOMessage DAVStoredRawEvent::protoEvent() const {
    if (event_) return event_->protoEvent();
    foundation::Data bytes;
    if (!appendEncoding(bytes)) return nullptr;
    return DAVPBEvent::initWithBuffer(bytes);
}

std::optional<size_t> DAVStoredRawEvent::encodedSize() const {
    // With an event object the full encoding is made just to be measured; in place the lengths are
    // only added up.
    if (event_) {
        auto proto = event_->protoEvent();
        auto bytes = proto ? proto->protoBuffer() : std::nullopt;
        if (!bytes) return std::nullopt;
        return bytes->size();
    }
    CountingSink sink;
    writeEncoding(sink);
    return sink.size;
}

bool DAVStoredRawEvent::appendEncoding(foundation::Data& out) const {
    if (event_) {
        auto proto = event_->protoEvent();
        auto bytes = proto ? proto->protoBuffer() : std::nullopt;
        // Nothing has been appended yet at this point, which is what leaves `out` as it was on
        // failure.
        if (!bytes) return false;
        davwire::appendBytes(out, bytes->data(), bytes->size());
        return true;
    }
    AppendingSink sink{out};
    writeEncoding(sink);
    return true;
}
