// Feeds arbitrary bytes to the measurement foundation's readers of outside text: query
// strings and URL arguments (deep links), numeric texts (audience filters) and UTF-32
// lengths. Nothing may crash; a parsed decimal's canonical text must read back as the
// same number, and a parsed query must survive being written and read again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "measurement/foundation/DAVNumericUtil.h"
#include "measurement/foundation/DAVQueryString.h"
#include "measurement/foundation/DAVUTF32.h"
#include "measurement/foundation/fuzz/Check.h"
#include "platform/foundation/DecimalNumber.h"

using measurementfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto arguments = dav_dictionaryWithHttpArgumentsString(text);
    (void)dav_stringByUnescapingFromURLArgument(text);
    if (!arguments.empty()) {
        bool plain = true;  // a key or value with "&", "=" or "%" changes the written query's structure
        for (const auto& [key, value] : arguments) {
            for (char c : key + value.stringOr()) plain = plain && c != '&' && c != '=' && c != '%' && c != '+';
        }
        if (plain) {
            check(dav_dictionaryWithHttpArgumentsString(dav_queryString(arguments)) == arguments, "query round trip");
        }
    }

    (void)DAVIsValidNumericString(text);
    auto number = foundation::DecimalNumber::fromString(text);
    if (!number.isNaN()) {
        check(foundation::DecimalNumber::fromString(number.stringValue()) == number, "canonical text");
    }

    std::vector<uint8_t> buffer(size % 64);
    size_t length = dav_UTF32Length(text);
    dav_getUTF32Bytes(text, buffer);
    check(length <= size, "UTF-32 length");
    return 0;
}
