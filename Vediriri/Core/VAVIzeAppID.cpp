// App-ID validation: "<version>:<project number>:ios:<hexadecimal fingerprint>", read the
// way the platform's scanner reads it (no characters skipped; an optional sign before
// the project number; an optional "0x" before the fingerprint; numbers of any length).

#include <cctype>
#include <string_view>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDLogger.h"
#include "platform/foundation/Text.h"

namespace {

// Decides whether an app ID string is acceptable. validateAppID reads the leading digits as the
// version: a version missing from this list is logged and accepted with nothing after its colon
// checked, while a listed one must pass the format check and then the fingerprint check. Each
// check runs its own Scanner from the start of its text, and a Scanner moves forward only when a
// scan succeeds.
const char* const kKnownAppIDVersions[] = {"1"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// isxdigit is undefined for negative values, which a plain char may hold for non-ASCII bytes,
// hence the cast.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The text is only viewed, so the string must outlive the scanner. position_ never passes the end
// of the text, which keeps the substr calls from throwing.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool isAtEnd() const { return position_ >= text_.size(); }

    bool scanString(std::string_view expected) {
        if (expected.empty() || text_.substr(position_, expected.size()) != expected) return false;
        position_ += expected.size();
        return true;
    }

    bool scanDecimalDigits(std::string* digits) {
        size_t start = position_;
        while (!isAtEnd() && isDigit(text_[position_])) ++position_;
        *digits = std::string(text_.substr(start, position_ - start));
        return position_ > start;
    }

    bool scanInteger() {
        size_t start = position_;
        if (!isAtEnd() && (text_[position_] == '+' || text_[position_] == '-')) ++position_;
        size_t digitsStart = position_;
        while (!isAtEnd() && isDigit(text_[position_])) ++position_;
        // A sign without digits is given back: on "-:" the scan fails with the position still at
        // the minus.
        if (position_ == digitsStart) position_ = start;
        return position_ > start;
    }

    // Stops in front of the stop character without consuming it, so the caller scans it next; if
    // there is none, the rest of the text is taken.
    bool scanUpToString(char stop, std::string* scanned) {
        size_t end = text_.find(stop, position_);
        if (end == std::string_view::npos) end = text_.size();
        *scanned = std::string(text_.substr(position_, end - position_));
        position_ = end;
        return !scanned->empty();
    }

    bool scanHexNumber() {
        size_t start = position_;
        if (text_.substr(position_, 2) == "0x" || text_.substr(position_, 2) == "0X") {
            // The prefix counts only when a hex digit follows: "0x1f" is read whole, but of "0xg"
            // just the "0" is read, and the caller's isAtEnd then fails.
            if (position_ + 2 < text_.size() && isHexDigit(text_[position_ + 2])) position_ += 2;
        }
        size_t digitsStart = position_;
        while (!isAtEnd() && isHexDigit(text_[position_])) ++position_;
        if (position_ == digitsStart) position_ = start;
        return position_ > start;
    }

private:
    std::string_view text_;
    size_t position_ = 0;
};

bool isKnownVersion(const std::string& version) {
    for (const char* known : kKnownAppIDVersions)
        if (version == known) return true;
    return false;
}

}  // namespace

bool VAVIze::validateAppID(const std::optional<std::string>& appID) {
    if (!appID || appID->empty()) return false;
    Scanner scanner(*appID);
    std::string version;
    if (!scanner.scanDecimalDigits(&version) || !scanner.scanString(":")) return false;
    if (!isKnownVersion(version)) {
        // For example, "2:abc" ends here and is accepted.
        VEDLogInfo(kVEDLoggerCore, "I-COR000010", "Unknown VAZURU_APP_ID version: %@", version);
        return true;
    }
    return validateAppIDFormat(*appID, version) && validateAppIDFingerprint(*appID, version);
}

bool VAVIze::validateAppIDFormat(const std::string& appID, const std::string& version) {
    if (appID.empty() || version.empty()) return false;
    Scanner scanner(appID);
    std::string platform;
    return scanner.scanString(version) && scanner.scanString(":") && scanner.scanInteger() && scanner.scanString(":") &&
           scanner.scanUpToString(':', &platform) && platform == "ios" && scanner.scanString(":") &&
           scanner.scanHexNumber() && scanner.isAtEnd();
}

bool VAVIze::validateAppIDFingerprint(const std::string& appID, const std::string& version) {
    auto parts = foundation::componentsSeparatedByString(appID, ":");
    if (parts.size() != 4) return false;
    Scanner fingerprint(parts[3]);
    return fingerprint.scanHexNumber() && version == "1";
}
