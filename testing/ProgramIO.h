#pragma once
// Driving a program (Program.h) through its standard streams while it runs: a named pipe it
// reads as its input, written line by line (waitForText in Program.h waits for what it prints).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/Program.h"

namespace vedtest {

// A named pipe that a program reads as its standard input and the test writes lines to. The
// test holds it open for reading and writing from the start, so neither end waits for the other.
class InputPipe {
public:
    explicit InputPipe(fs::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) == 0) fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~InputPipe() {
        if (fd_ >= 0) ::close(fd_);
    }
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;

    const fs::path& path() const { return path_; }
    bool writeLine(std::string line) {
        line += "\n";
        return fd_ >= 0 && ::write(fd_, line.data(), line.size()) == ssize_t(line.size());
    }
    // The end of the program's input: the test holds the only writing end.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    fs::path path_;
    int fd_ = -1;
};

}  // namespace vedtest
