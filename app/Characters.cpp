/*
 * Splits UTF-8 text into characters by growing one code point at a time and recounting graphemes.
 */
#include "app/Characters.h"

#include "platform/foundation/Text.h"

std::vector<std::string> charactersOf(std::string_view text) {
    // A code point starts a new character when it raises the character count.
    std::vector<std::string> characters;
    std::string current;
    for (size_t start = 0; start < text.size();) {
        size_t end = start + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        std::string_view codePoint = text.substr(start, end - start);
        // For "e", U+0301, "x" the accent leaves the count at 1 and joins "e"; "x" makes it 2, so
        // the accented letter is stored first.
        if (!current.empty() &&
            foundation::graphemeCount(current + std::string(codePoint)) > foundation::graphemeCount(current)) {
            characters.push_back(std::move(current));
            current.clear();
        }
        current += codePoint;
        start = end;
    }
    if (!current.empty()) characters.push_back(std::move(current));
    return characters;
}
