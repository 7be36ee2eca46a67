/*
 * Turns XML property-list bytes into a Value in stages, where a stage refuses what the next one
 * could not take. Size, UTF-8 and NUL checks come first, then a scan of the tag structure, then
 * libplist's parser and a walk over the text in the parsed tree. The accepted tree is written out
 * in libplist's binary form, and readBinaryPropertyList builds the Value from that. The scan has
 * to run before the parser, because it bounds the nesting that the parser and the tree walk
 * recurse through.
 */
#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/foundation/detail/BinaryPropertyList.h"
#include "platform/foundation/detail/NestingLimit.h"
#include "platform/foundation/detail/UTF8.h"
#include "platform/foundation/detail/XMLPropertyList.h"

namespace foundation::detail {

namespace {

// Checks the element structure before libplist's recursive parser sees the text: tags
// must nest properly (comments, CDATA sections, declarations and processing
// instructions skipped; quoted attribute values honoured) and no deeper than the limit.
// An empty result means the structure is sound.
std::string structureProblem(std::string_view text) {
    // Names of the elements still open, innermost last, as views into `text`; the size is the
    // current depth.
    std::vector<std::string_view> open;
    size_t i = 0;
    auto skipPast = [&](std::string_view end) {
        size_t found = text.find(end, i);
        if (found == std::string_view::npos) return false;
        i = found + end.size();
        return true;
    };
    auto nameAt = [&](size_t position) {
        // Stopping at '/' and '>' as well as blanks gives "dict" for both "<dict/>" and "<dict>",
        // so start and end tags compare equal.
        size_t stop = text.find_first_of(" \t\r\n/>", position);
        return text.substr(position, (stop == std::string_view::npos ? text.size() : stop) - position);
    };
    while ((i = text.find('<', i)) != std::string_view::npos) {
        std::string_view rest = text.substr(i);
        // Comments and CDATA are tested before the plain "<!" case, which their openings also
        // match; that case would stop at the first '>' inside them.
        if (rest.starts_with("<!--")) {
            if (!skipPast("-->")) return "unterminated comment";
        } else if (rest.starts_with("<![CDATA[")) {
            if (!skipPast("]]>")) return "unterminated CDATA section";
        } else if (rest.starts_with("<?")) {
            if (!skipPast("?>")) return "unterminated processing instruction";
        } else if (rest.starts_with("<!")) {
            if (!skipPast(">")) return "unterminated declaration";
        } else if (rest.starts_with("</")) {
            // The empty test comes first because back() on an empty vector is undefined.
            if (open.empty() || nameAt(i + 2) != open.back()) return "mismatched end tag";
            open.pop_back();
            if (!skipPast(">")) return "unterminated end tag";
        } else {
            std::string_view name = nameAt(i + 1);
            // Holds the quote character that opened the current attribute value, or 0 outside one,
            // so the '>' in <a b=">"> does not end the tag.
            char quote = 0;
            size_t j = i + 1;
            for (; j < text.size(); ++j) {
                char c = text[j];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= text.size()) return "unterminated start tag";
            // A self-closing tag has no end tag to wait for, so it is neither pushed nor counted.
            // There is always a character before `j`, at the least the '<'.
            if (text[j - 1] != '/') {
                // Tested before the push, so the stack never exceeds the limit; the outer plist
                // element uses up one level too.
                if (open.size() >= kMaximumNestingDepth) return "XML property list nested too deeply";
                open.push_back(name);
            }
            i = j + 1;
        }
    }
    return open.empty() ? std::string() : "unclosed element";
}

// Freeing the root frees the whole tree, so nodes reached through it are only borrowed.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPointer = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// libplist keeps character references as it decodes them (an encoded surrogate, for
// instance); such text must not reach its UTF-16 conversion.
bool hasOnlyValidText(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return text && isValidUTF8(std::string_view(text, size_t(length)));
        }
        case PLIST_ARRAY:
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
                if (!hasOnlyValidText(plist_array_get_item(node, i))) return false;
            }
            return true;
        case PLIST_DICT: {
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            bool valid = true;
            while (valid) {
                char* key = nullptr;
                plist_t item = nullptr;
                // The key is a copy to be freed here, while the item still belongs to the
                // dictionary. A null item marks the end.
                plist_dict_next_item(node, iterator, &key, &item);
                if (!item) {
                    free(key);
                    break;
                }
                // The null test must precede isValidUTF8, which would measure the key as a C
                // string.
                valid = key && isValidUTF8(key) && hasOnlyValidText(item);
                free(key);
            }
            free(iterator);
            return valid;
        }
        default: return true;
    }
}

}  // namespace

std::optional<Value> readXMLPropertyList(const Data& bytes, std::string& failure) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // libplist takes a 32-bit length. Without this test the cast below would wrap, and an input of
    // 2^32 + 10 bytes would be parsed as 10.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
        failure = "property list too large";
        return std::nullopt;
    }
    // NUL is itself valid UTF-8, so it needs a test of its own.
    if (!isValidUTF8(text) || text.find('\0') != std::string_view::npos) {
        failure = "XML property list is not valid UTF-8 text";
        return std::nullopt;
    }
    if (auto problem = structureProblem(text); !problem.empty()) {
        failure = problem;
        return std::nullopt;
    }
    plist_t parsed = nullptr;
    plist_from_xml(text.data(), uint32_t(text.size()), &parsed);
    // Takes ownership before any further return, so each later failure frees the tree.
    PlistPointer root(parsed);
    if (!root) {
        failure = "malformed XML property list";
        return std::nullopt;
    }
    if (!hasOnlyValidText(root.get())) {
        failure = "XML property list holds text that is not valid UTF-8";
        return std::nullopt;
    }
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &binary, &length);
    if (!binary) {
        failure = "malformed XML property list";
        return std::nullopt;
    }
    auto value = readBinaryPropertyList(reinterpret_cast<const uint8_t*>(binary), length, failure, bytes.size());
    // Released only once the reader has finished with the buffer, and on its failure as well as
    // its success.
    plist_to_bin_free(binary);
    return value;
}

}  // namespace foundation::detail
