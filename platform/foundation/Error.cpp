/*
 * Builds an error's texts; description() embeds localizedDescription(), so a message in the user
 * info shows up in both.
 */
#include "platform/foundation/Error.h"

namespace foundation {

std::string Error::localizedDescription() const {
    // An entry that is not a string is passed over for the general sentence.
    if (auto it = userInfo.find(NSLocalizedDescriptionKey); it != userInfo.end() && it->second.isString()) {
        return *it->second.string();
    }
    return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

std::string Error::description() const {
    std::string text =
        "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription() + "\"";
    if (!userInfo.empty()) text += " UserInfo=" + Value(userInfo).description();
    return text;
}

}  // namespace foundation
