// Takes arbitrary bytes in as an intake log file left by an earlier process, as the engine's
// set-up reads it: the header, the records up to the first damage, and each record's bytes.
// Nothing may crash; every record taken ends inside the file, in order, past the floor; what
// decodes writes back to the very bytes it came from.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "measurement/engine/DAVIntakeLog.h"
#include "measurement/engine/DAVIntakeRecord.h"

namespace {

constexpr std::string_view kContainerRoot = "/fuzz/container";

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "intake log fuzzer: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto contents = DAVIntakeLog::parse(bytes, kContainerRoot);
    check(contents.hasHeader || contents.records.empty(), "records without a header");
    uint64_t previous = contents.floor;
    for (const auto& record : contents.records) {
        check(record.end.offset > previous && record.end.offset <= size, "a record outside the file or out of order");
        previous = record.end.offset;
        auto decoded = DAVDecodeIntakeRecord(record.kind, record.bytes);
        if (decoded) check(DAVEncodeIntakeRecord(*decoded) == record.bytes, "a record that writes back otherwise");
    }
    // Each record on its own, as the decoder meets a record that passed its checksum.
    (void)DAVDecodeIntakeRecord(DAVIntakeRecordKind::Event, bytes);
    (void)DAVDecodeIntakeRecord(DAVIntakeRecordKind::UserProperty, bytes);
    return 0;
}
