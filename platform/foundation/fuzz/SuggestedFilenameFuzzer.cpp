// Feeds arbitrary bytes to the suggested file name of an HTTP reply: the first line is
// the reply's URL, the rest its "Content-Disposition" value. Any name or none is fine;
// crashing, reading outside the input or answering an empty name is not.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/URLResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    size_t newline = input.find('\n');
    std::string_view url = input.substr(0, newline);
    std::string_view disposition = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    foundation::HTTPHeaderFields fields;
    fields.set("Content-Disposition", std::string(disposition));
    foundation::HTTPURLResponse response(foundation::URL::fromString(url), 200, fields);
    if (response.suggestedFilename().empty()) std::abort();
    return 0;
}
