#pragma once
// Reading the file name out of a "Content-Disposition" header field's value, text a
// server chose and so untrusted: any bytes give an answer or nothing, never a failure.
//
// The value is a disposition type and ";"-separated parameters, each a name (matched
// without regard to case), "=" and a token or a quoted string (a "\" takes the next
// character as it is). "filename*" (the charset "UTF-8", any language, then
// percent-encoded bytes that decode to UTF-8) wins over "filename"; another charset or an
// undecodable "filename*" is ignored. An unterminated quoted string ends the parameters.
// The name is answered as sent, "/", ".." and control characters included: whoever
// turns it into a path must make it safe. An empty name counts as none.

#include <optional>
#include <string>
#include <string_view>

namespace foundation {

std::optional<std::string> contentDispositionFilename(std::string_view value);

}  // namespace foundation
