#include "app/Console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace {

struct CaptureRegistry {
    std::mutex mutex;
    std::vector<std::pair<const ConsoleCapture*, std::vector<std::string>>> captures;  // newest last

    std::vector<std::string>* linesOf(const ConsoleCapture* capture) {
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

void writeToStandardOutput(const std::string& text) {
    const char* bytes = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(STDOUT_FILENO, bytes, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        left -= size_t(written);
    }
}

}  // namespace

void print(std::string_view line) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.captures.empty()) {
        r.captures.back().second.emplace_back(line);
        return;
    }
    writeToStandardOutput(std::string(line) + "\n");
}

ConsoleCapture::ConsoleCapture() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.captures.emplace_back(this, std::vector<std::string>{});
}

ConsoleCapture::~ConsoleCapture() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.captures, [this](const auto& entry) { return entry.first == this; });
}

std::vector<std::string> ConsoleCapture::lines() const {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto lines = r.linesOf(this);
    return lines ? *lines : std::vector<std::string>{};
}

bool ConsoleCapture::contains(std::string_view text) const {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto lines = r.linesOf(this);
    if (!lines) return false;
    for (const auto& line : *lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

void ConsoleCapture::clear() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto lines = r.linesOf(this)) lines->clear();
}
