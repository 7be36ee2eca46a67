/*
 * Sends lines to a file descriptor, or to the newest Capture while one is registered. A Capture
 * holds no lines itself: its constructor adds an entry to the output's captures_, keyed by its own
 * address, and its methods look that entry up under the output's mutex. The output must therefore
 * outlive its captures.
 */
#include "platform/foundation/LineOutput.h"

#include <unistd.h>

#include <cerrno>

namespace foundation {

void LineOutput::write(std::string_view line) {
    dispatch::MutexLock lock(mutex_);
    if (!captures_.empty()) {
        // Captured lines are stored without the newline that is added below for the descriptor.
        captures_.back().second.emplace_back(line);
        return;
    }
    const std::string text = std::string(line) + "\n";
    const char* bytes = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(fileDescriptor_, bytes, left);
        // An interrupted call wrote nothing and is repeated. After a short write, say 4 of 10
        // bytes, the loop sends the other 6. Another error drops the rest of the line.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        left -= size_t(written);
    }
}

// The pointer is good only while the lock is held, since a new capture may move the entries.
std::vector<std::string>* LineOutput::linesOf(const Capture* capture) {
    for (auto& entry : captures_) {
        if (entry.first == capture) return &entry.second;
    }
    return nullptr;
}

LineOutput::Capture::Capture(LineOutput& output) : output_(output) {
    dispatch::MutexLock lock(output_.mutex_);
    output_.captures_.emplace_back(this, std::vector<std::string>{});
}

LineOutput::Capture::~Capture() {
    dispatch::MutexLock lock(output_.mutex_);
    // Removes by address, not from the end, so captures may end in any order.
    std::erase_if(output_.captures_, [this](const auto& entry) { return entry.first == this; });
}

std::vector<std::string> LineOutput::Capture::lines() const {
    dispatch::MutexLock lock(output_.mutex_);
    auto lines = output_.linesOf(this);
    return lines ? *lines : std::vector<std::string>{};
}

bool LineOutput::Capture::contains(std::string_view text) const {
    dispatch::MutexLock lock(output_.mutex_);
    auto lines = output_.linesOf(this);
    if (!lines) return false;
    for (const auto& line : *lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

void LineOutput::Capture::clear() {
    dispatch::MutexLock lock(output_.mutex_);
    if (auto lines = output_.linesOf(this)) lines->clear();
}

}  // namespace foundation
