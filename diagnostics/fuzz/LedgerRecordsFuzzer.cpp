// Feeds arbitrary bytes, as an event file read back from disk, to the record framing:
// the whole records it keeps must be a prefix of the file that frames to itself.

#include <cstdlib>

#include "diagnostics/VEDLedgerRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const foundation::Data file(data, data + size);
    const size_t whole = VEDLedgerWholeRecordsLength(file);
    if (whole > file.size()) std::abort();
    const foundation::Data kept(file.begin(), file.begin() + long(whole));
    if (VEDLedgerWholeRecordsLength(kept) != whole) std::abort();
    return 0;
}
