/*
 * Converts between Value and property-list bytes, leaving the formats themselves to the detail
 * readers and writers. Reading picks the format from the first bytes, writing from the caller's
 * argument. Both collect a failure text from the helper and turn it into an Error when no result
 * came back.
 */
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/detail/BinaryPropertyList.h"
#include "platform/foundation/detail/SerialisationError.h"
#include "platform/foundation/detail/XMLPropertyList.h"

namespace foundation {

namespace {

bool looksBinary(const Data& bytes) {
    static constexpr char kMagic[] = {'b', 'p', 'l', 'i', 's', 't'};
    return bytes.size() >= sizeof kMagic && std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin());
}

bool looksXML(const Data& bytes) {
    // Skips a byte-order mark, then white space, so an indented "<" still counts as XML; empty or
    // all-blank input does not.
    size_t i = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;  // a byte-order mark
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    return i < bytes.size() && bytes[i] == '<';
}

}  // namespace

std::optional<Value> Value::fromPropertyList(const foundation::Data& bytes, Error* error, PropertyListFormat* format) {
    std::string failure;
    std::optional<Value> value;
    if (looksBinary(bytes)) {
        value = detail::readBinaryPropertyList(bytes.data(), bytes.size(), failure);
        // The format is reported after a successful read; on failure the caller's variable keeps
        // its old value.
        if (value && format) *format = PropertyListFormat::Binary;
    } else if (looksXML(bytes)) {
        value = detail::readXMLPropertyList(bytes, failure);
        if (value && format) *format = PropertyListFormat::XML;
    } else {
        failure = "not a property list";
    }
    if (!value) detail::setReadError(error, failure);
    return value;
}

std::optional<foundation::Data> Value::toPropertyList(PropertyListFormat format, Error* error) const {
    std::string failure;
    auto data = format == PropertyListFormat::Binary ? detail::writeBinaryPropertyList(*this, failure)
                                                     : detail::writeXMLPropertyList(*this, failure);
    if (!data) detail::setWriteError(error, detail::kWriteInvalidErrorCode, failure);
    return data;
}

}  // namespace foundation
