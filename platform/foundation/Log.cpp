#include "platform/foundation/Log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace foundation {

namespace {

// The live captures, newest last; lines go to the newest one.
struct CaptureRegistry {
    std::mutex mutex;
    std::vector<std::pair<const LogCapture*, std::vector<std::string>>> captures;

    std::vector<std::string>* linesOf(const LogCapture* capture) {
        for (auto& entry : captures) {
            if (entry.first == capture) return &entry.second;
        }
        return nullptr;
    }
};

CaptureRegistry& registry() {
    static CaptureRegistry instance;
    return instance;
}

void writeToStandardError(const std::string& text) {
    const char* bytes = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, bytes, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        left -= size_t(written);
    }
}

}  // namespace

void logLine(const std::string& line) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.captures.empty()) {
        r.captures.back().second.push_back(line);
        return;
    }
    // One write per line (under the lock), so lines from several threads never interleave.
    writeToStandardError(line + "\n");
}

LogCapture::LogCapture() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.captures.emplace_back(this, std::vector<std::string>{});
}

LogCapture::~LogCapture() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.captures, [this](const auto& entry) { return entry.first == this; });
}

std::vector<std::string> LogCapture::lines() const {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto lines = r.linesOf(this);
    return lines ? *lines : std::vector<std::string>{};
}

bool LogCapture::contains(std::string_view text) const {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto lines = r.linesOf(this);
    if (!lines) return false;
    for (const auto& line : *lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

void LogCapture::clear() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto lines = r.linesOf(this)) lines->clear();
}

}  // namespace foundation
