/*
 * Builds the events of a bundle as ready wire records and splices them into the bundle's encoding.
 * Both appends write key, length and body to the end of one buffer, so call order is the order in
 * the bundle. encodeBundle lets the bundle encode itself, finds the place after its own events and
 * inserts the buffer there.
 */
#include "measurement/database/DAVEncodedEvents.h"

#include "measurement/database/DAVWireBytes.h"

namespace {

// The field number of MeasurementBundle.events (measurement/wire/proto).
constexpr uint32_t kBundleEvents = 2;

// Where the fields numbered up to `field` end at the start of an encoding written in tag
// order; the whole encoding when one of them cannot be read.
size_t endOfFieldsUpTo(const foundation::Data& bytes, uint32_t field) {
    auto reader = davwire::readerOf(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    size_t end = 0;
    while (!reader.atEnd()) {
        auto key = reader.varint();
        // A key holds the field number above its low three bits, which are the wire type: 0x12
        // gives field 2, while 0x1A gives field 3 and ends a walk up to 2.
        if (!key || (*key >> 3) > field) break;
        bool read = false;
        switch (*key & 7) {
            case davwire::kVarint: read = reader.varint().has_value(); break;
            case davwire::kFixed64: read = reader.fixed64().has_value(); break;
            case davwire::kLengthDelimited: read = reader.lengthDelimited().has_value(); break;
            default: break;
        }
        // Another wire type lands here too, as its length is unknown; the records then go at the
        // end of the bundle.
        if (!read) return bytes.size();
        // Moves only past a field read whole, so the split never falls inside one.
        end = size_t(reader.next - bytes.data());
    }
    return end;
}

}  // namespace

bool DAVEncodedEvents::append(const DAVStoredRawEvent& event) {
    // The length goes before the body on the wire, so the size is needed first and must match what
    // appendEncoding adds.
    auto size = event.encodedSize();
    if (!size) return false;
    const size_t mark = records_.size();
    davwire::appendKey(records_, kBundleEvents, davwire::kLengthDelimited);
    davwire::appendVarint(records_, *size);
    if (!event.appendEncoding(records_)) {
        // Takes back the key and length already written; left behind, they would claim the next
        // record's bytes as this event's body.
        records_.resize(mark);
        return false;
    }
    ++count_;
    return true;
}

void DAVEncodedEvents::append(const foundation::Data& encodedEvent) {
    davwire::appendKey(records_, kBundleEvents, davwire::kLengthDelimited);
    davwire::appendVarint(records_, encodedEvent.size());
    davwire::appendBytes(records_, encodedEvent.data(), encodedEvent.size());
    ++count_;
}

std::optional<foundation::Data> DAVEncodedEvents::encodeBundle(const DAVPBMeasurementBundle& bundle) const {
    auto head = bundle.protoBuffer();
    if (!head || records_.empty()) return head;
    // With fields 1, 2, 2, 3 in the head, the split falls after the second 2, so the new events
    // follow the bundle's own.
    const size_t split = endOfFieldsUpTo(*head, kBundleEvents);
    foundation::Data bytes;
    bytes.reserve(head->size() + records_.size());
    bytes.insert(bytes.end(), head->begin(), head->begin() + ptrdiff_t(split));
    bytes.insert(bytes.end(), records_.begin(), records_.end());
    bytes.insert(bytes.end(), head->begin() + ptrdiff_t(split), head->end());
    return bytes;
}
