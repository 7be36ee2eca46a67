// The monitor's texts: level descriptions, console text, privacy encoding of contexts,
// the last measurement frame of an exception and the monitoring key.

#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <limits>
#include <vector>

#include "measurement/foundation/DAVMonitor.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Text.h"

namespace {

constexpr int64_t kLargestPlainNumber = 99;
// lastDAVSymbolFromException starts its search at this index, so the first two frames of a stack
// can never be the answer.
constexpr size_t kFramesSkipped = 2;

// __cxa_demangle hands over a malloc'ed buffer, or null when it fails. The text is copied into
// name before the buffer is freed, and freeing null does nothing, so both outcomes share one path;
// a failure falls back to the mangled name.
std::string typeName(const std::type_index& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return name;
}

// Within ±99 the number itself, else the decade it lies in, computed in integers (a
// floating logarithm misplaces values next to a power of ten and overflows at the ends);
// bounds past the 64-bit range saturate.
std::string encodedNumber(int64_t value) {
    if (value >= -kLargestPlainNumber && value <= kLargestPlainNumber) return std::to_string(value);
    // Negating in unsigned arithmetic is defined for every value: the smallest int64 gives 2^63,
    // where -value would overflow.
    const uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    // The loop ends with the largest power of ten not above magnitude. For 345 the limit is 34, so
    // power goes 1, 10, 100 and stops. Dividing magnitude rather than multiplying power keeps the
    // test from wrapping near the top of the range.
    uint64_t power = 1;
    while (power <= magnitude / 10) power *= 10;
    // False only for 10^18, the largest power reachable here, since 10^19 - 1 is past the int64
    // limit. Otherwise 345 gives "100...999".
    const bool tenfoldFits = power <= uint64_t(std::numeric_limits<int64_t>::max()) / 10;
    if (value > 0) {
        int64_t upper = tenfoldFits ? int64_t(power * 10 - 1) : std::numeric_limits<int64_t>::max();
        return foundation::format("%lld...%lld", (long long)power, (long long)upper);
    }
    // The bound further from zero comes first, so the range still reads upwards: -345 gives
    // "-999...-100".
    int64_t lower = tenfoldFits ? 1 - int64_t(power * 10) : std::numeric_limits<int64_t>::min();
    return foundation::format("%lld...%lld", (long long)lower, -(long long)power);
}

// Writing the bound as i + 3 <= size, not i <= size - 3, matters for texts shorter than three
// characters, where the unsigned subtraction would wrap.
bool containsDAV(const std::string& text) {
    for (size_t i = 0; i + 3 <= text.size(); ++i) {
        if (foundation::caseInsensitiveCompare(std::string_view(text).substr(i, 3), "DAV") == 0) return true;
    }
    return false;
}

// Splits on runs of whitespace. No token is ever empty, so the fixed token positions used by
// lastDAVSymbolFromException do not shift with the column padding of a frame line.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> tokens;
    size_t position = 0;
    while (position < line.size()) {
        while (position < line.size() && std::isspace((unsigned char)line[position])) ++position;
        size_t start = position;
        while (position < line.size() && !std::isspace((unsigned char)line[position])) ++position;
        // After trailing whitespace start equals position, and nothing is added.
        if (position > start) tokens.push_back(line.substr(start, position - start));
    }
    return tokens;
}

std::string consolePiece(const foundation::Value& context) {
    if (auto exception = context.objectAs<foundation::Exception>()) {
        return DAVMonitor::lastDAVSymbolFromException(*exception) + ": " + exception->description();
    }
    if (context.isNull()) return "(nil)";
    // An object reference lacking either its describe function or its pointer is shown as its type
    // name and address; everything else that gets this far describes itself.
    if (const foundation::ObjectRef* ref = context.objectRef(); ref && !(ref->describe && ref->pointer)) {
        return foundation::format("<%@ %p>", typeName(ref->type), ref->pointer.get());
    }
    return context.description();
}

}  // namespace

std::optional<std::string> DAVMonitor::logLevelDescriptionFromLogLevel(int64_t level) {
    switch (level) {
        case 0:
        case 1:
        case 2: return "ERROR";
        case 3:
        case 4:
        case 5: return "WARNING";
        case 6: return "NOTICE";
        case 7: return "DEBUG";
        default: return std::nullopt;
    }
}

bool DAVMonitor::isSilentLevel(int64_t level) { return level == 2 || level == 5 || level < 0 || level > 7; }

// Every silent level is monitorable too; 1 and 4 are the levels that are monitorable without being
// silent.
bool DAVMonitor::isMonitorableLevel(int64_t level) {
    return level == 1 || level == 2 || level == 4 || level == 5 || level < 0 || level > 7;
}

// Reduces a context to a form that does not give away its contents: a string becomes "-" whatever
// it holds, and a number beyond ±99 only its decade. Exceptions and errors keep a symbol or a
// domain, and unrecognised kinds become "?".
std::string DAVMonitor::encodedStringWithContextObject(const foundation::Value& context) {
    if (context.isNull()) return "";
    if (context.isString()) return "-";
    if (context.isNumber()) return encodedNumber(context.longLongValue());
    if (auto exception = context.objectAs<foundation::Exception>()) return lastDAVSymbolFromException(*exception);
    if (auto error = context.objectAs<foundation::Error>()) return error->domain.empty() ? "-" : error->domain;
    return "?";
}

std::string DAVMonitor::encodedStringWithContextArray(const foundation::Array& contexts, bool insertSpaces) {
    std::string encoded;
    for (size_t i = 0; i < contexts.size(); ++i) {
        if (i > 0) encoded += insertSpaces ? ", " : ",";
        encoded += encodedStringWithContextObject(contexts[i]);
    }
    return encoded;
}

// With encodeContexts the contexts go through the privacy encoding; without it they appear in full
// through consolePiece. The level has no influence on the text.
std::string DAVMonitor::stringWithLogMessage(std::string_view message, int64_t, const foundation::Array& contexts,
                                             bool encodeContexts) {
    std::string text = message.empty() ? std::string("(Message was empty)") : std::string(message);
    if (contexts.empty()) return text;
    if (encodeContexts) return text + ": " + encodedStringWithContextArray(contexts, true);
    text += ": ";
    for (size_t i = 0; i < contexts.size(); ++i) {
        if (i > 0) text += ", ";
        text += consolePiece(contexts[i]);
    }
    return text;
}

std::string DAVMonitor::lastDAVSymbolFromException(const foundation::Exception& exception) {
    const auto& frames = exception.callStackSymbols();
    for (size_t i = kFramesSkipped; i < frames.size(); ++i) {
        auto tokens = words(frames[i]);
        // Token 4 is read below, so a line needs at least five. In "3 App 0x10 DAVRun + 12" token
        // 4 is "+", and the symbol is "DAVRun" alone. In "3 App 0x10 -[DAVStore open] + 12" the
        // symbol itself holds a space, so tokens 3 and 4 are joined again.
        if (tokens.size() <= 4) continue;
        std::string candidate = tokens[4] == "+" ? tokens[3] : tokens[3] + " " + tokens[4];
        if (containsDAV(candidate)) return candidate;
    }
    // Also the answer for a stack of two frames or fewer.
    return exception.name();
}

// Level 4, version 7 and message "Full" give "1W_7:Full". Levels outside 0 to 5 get '?' as their
// severity.
std::string DAVMonitor::monitoringDataKeyWithMessage(std::string_view message, int64_t level, int64_t libraryVersion) {
    const char severity = level >= 0 && level <= 2 ? 'E' : level >= 3 && level <= 5 ? 'W' : '?';
    // Built for every monitorable report, so put together directly rather than formatted.
    std::string key = "1";
    key += severity;
    key += '_';
    key += std::to_string(libraryVersion);
    key += ':';
    key += message;
    return key;
}
