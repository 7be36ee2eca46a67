#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/foundation/detail/BinaryPropertyList.h"
#include "platform/foundation/detail/UTF8.h"
#include "platform/foundation/detail/XMLPropertyList.h"

namespace foundation::detail {

namespace {

constexpr size_t kMaximumDepth = 512;

// The deepest element nesting of the text (comments, CDATA sections, declarations and
// processing instructions skipped), so libplist's recursive parser never sees a deep tree.
// nullopt when a markup section is left open.
std::optional<size_t> elementDepth(std::string_view text) {
    size_t depth = 0;
    size_t deepest = 0;
    size_t i = 0;
    auto skipPast = [&](std::string_view end) {
        size_t found = text.find(end, i);
        if (found == std::string_view::npos) return false;
        i = found + end.size();
        return true;
    };
    while ((i = text.find('<', i)) != std::string_view::npos) {
        std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            if (!skipPast("-->")) return std::nullopt;
        } else if (rest.starts_with("<![CDATA[")) {
            if (!skipPast("]]>")) return std::nullopt;
        } else if (rest.starts_with("<?")) {
            if (!skipPast("?>")) return std::nullopt;
        } else if (rest.starts_with("<!") || rest.starts_with("</")) {
            if (rest.starts_with("</") && depth > 0) --depth;
            if (!skipPast(">")) return std::nullopt;
        } else {
            if (!skipPast(">")) return std::nullopt;
            if (text[i - 2] != '/') deepest = std::max(deepest, ++depth);
        }
    }
    return deepest;
}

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
                plist_dict_next_item(node, iterator, &key, &item);
                if (!item) {
                    free(key);
                    break;
                }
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
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
        failure = "property list too large";
        return std::nullopt;
    }
    if (!isValidUTF8(text)) {
        failure = "XML property list is not valid UTF-8";
        return std::nullopt;
    }
    auto depth = elementDepth(text);
    if (!depth || *depth > kMaximumDepth) {
        failure = depth ? "XML property list nested too deeply" : "unterminated XML markup";
        return std::nullopt;
    }
    plist_t parsed = nullptr;
    plist_from_xml(text.data(), uint32_t(text.size()), &parsed);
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
    auto value = readBinaryPropertyList(reinterpret_cast<const uint8_t*>(binary), length, failure);
    plist_to_bin_free(binary);
    return value;
}

}  // namespace foundation::detail
