#pragma once
// foundation::LineOutput: a line-oriented output to a file descriptor (standard error for
// the process log, standard output for an app's printed lines). Each line is written with
// one write call under a lock, so lines from several threads never interleave.
//
// While a Capture of the output lives, lines are kept in it instead of being written
// (the newest capture takes them); tests read them back. Safe for concurrent use.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/Mutex.h"

namespace foundation {

class LineOutput {
public:
    explicit LineOutput(int fileDescriptor) : fileDescriptor_(fileDescriptor) {}
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    void write(std::string_view line);

    class Capture {
    public:
        explicit Capture(LineOutput& output);
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;

        std::vector<std::string> lines() const;
        bool contains(std::string_view text) const;  // some line contains the text
        void clear();

    private:
        LineOutput& output_;
    };

private:
    std::vector<std::string>* linesOf(const Capture* capture) REQUIRES(mutex_);

    const int fileDescriptor_;
    dispatch::Mutex mutex_;
    std::vector<std::pair<const Capture*, std::vector<std::string>>> captures_ GUARDED_BY(mutex_);  // newest last
};

}  // namespace foundation
