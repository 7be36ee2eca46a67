/*
 * Finds the file name in a Content-Disposition header value. It walks the parameters from one
 * semicolon to the next, reading quoted strings character by character so that a semicolon inside
 * them ends nothing. The plain and the extended name are both collected, and the choice falls
 * after the walk, so their order in the header does not matter.
 */
#include "platform/foundation/ContentDisposition.h"

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/HTTPHeaderFields.h"

namespace foundation {
namespace {

bool isDispositionSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view dispositionTrimmed(std::string_view text) {
    while (!text.empty() && isDispositionSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isDispositionSpace(text.back())) text.remove_suffix(1);
    return text;
}

// An extended value: charset "'" language "'" percent-encoded bytes.
std::optional<std::string> extendedFilename(std::string_view text) {
    size_t charsetEnd = text.find('\'');
    if (charsetEnd == std::string_view::npos) return std::nullopt;
    size_t languageEnd = text.find('\'', charsetEnd + 1);
    if (languageEnd == std::string_view::npos) return std::nullopt;
    // Only UTF-8 is taken, as percentDecode checks for it; for another charset the plain name can
    // still serve. "UTF-8''na%C3%AFve.txt" gives "naïve.txt", and the language between the quotes
    // is ignored.
    if (!equalsIgnoringASCIICase(text.substr(0, charsetEnd), "UTF-8")) return std::nullopt;
    return percentDecode(text.substr(languageEnd + 1));
}

}  // namespace

std::optional<std::string> contentDispositionFilename(std::string_view value) {
    std::optional<std::string> plain;
    std::optional<std::string> extended;
    // What stands before the first ";" is the disposition type and is skipped. Without a ";" the
    // loop never runs.
    size_t position = value.find(';');
    while (position != std::string_view::npos && position < value.size()) {
        ++position;  // past the ";"
        size_t nameEnd = position;
        while (nameEnd < value.size() && value[nameEnd] != '=' && value[nameEnd] != ';') ++nameEnd;
        std::string_view name = dispositionTrimmed(value.substr(position, nameEnd - position));
        if (nameEnd >= value.size() || value[nameEnd] == ';') {  // a parameter without a value
            // Leaves position on the ";" (or at the end, which stops the loop), since each round
            // begins by stepping past one.
            position = nameEnd;
            continue;
        }
        size_t cursor = nameEnd + 1;
        while (cursor < value.size() && isDispositionSpace(value[cursor])) ++cursor;
        std::string parameter;
        if (cursor < value.size() && value[cursor] == '"') {
            bool closed = false;
            for (++cursor; cursor < value.size(); ++cursor) {
                char c = value[cursor];
                // A backslash makes the next character literal, so an escaped quote does not close
                // the string. As the very last character it is kept as it is.
                if (c == '\\' && cursor + 1 < value.size()) {
                    parameter += value[++cursor];
                } else if (c == '"') {
                    closed = true;
                    ++cursor;
                    break;
                } else {
                    parameter += c;
                }
            }
            // Without a closing quote the parameter's end is unknown, so it is dropped and the
            // walk stops; names found earlier still count.
            if (!closed) break;
            // Searching from behind the closing quote skips any text before the next ";".
            position = value.find(';', cursor);
        } else {
            position = value.find(';', cursor);
            parameter = std::string(dispositionTrimmed(
                value.substr(cursor, position == std::string_view::npos ? std::string_view::npos : position - cursor)));
        }
        if (equalsIgnoringASCIICase(name, "filename")) {
            plain = std::move(parameter);
        } else if (equalsIgnoringASCIICase(name, "filename*")) {
            // An extended name that does not decode leaves an earlier good one in place.
            if (auto decoded = extendedFilename(parameter)) extended = std::move(decoded);
        }
    }
    // The extended name wins because it can carry any character; an empty one gives way to the
    // plain name.
    if (extended && !extended->empty()) return extended;
    if (plain && !plain->empty()) return plain;
    return std::nullopt;
}

}  // namespace foundation
