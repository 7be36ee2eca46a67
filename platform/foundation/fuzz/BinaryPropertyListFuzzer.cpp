// Feeds arbitrary bytes to the binary property-list reader. Whatever it reads must write
// back, read again and write the same bytes; refusing is fine, crashing, reading outside
// the input or expanding a small input into a huge tree is not.

#include <cstdint>
#include <cstdlib>

#include "platform/foundation/Value.h"
#include "platform/foundation/detail/BinaryPropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string failure;
    auto value = foundation::detail::readBinaryPropertyList(bytes, size, failure);
    if (!value) return 0;
    auto written = foundation::detail::writeBinaryPropertyList(*value, failure);
    if (!written) std::abort();
    auto again = foundation::detail::readBinaryPropertyList(written->data(), written->size(), failure);
    if (!again) std::abort();
    auto rewritten = foundation::detail::writeBinaryPropertyList(*again, failure);
    if (!rewritten || *rewritten != *written) std::abort();
    return 0;
}
