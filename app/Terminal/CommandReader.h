#pragma once
// terminal::CommandReader: reads line commands on a thread of its own (a script first,
// then standard input) and has them carried out on the main thread, one at a time.
//
// After each command, and before the first, it lets the app settle: it waits until the
// main queue is empty and no work is in flight (requests included) for at most
// kSettleSeconds, so that a script's next line sees what the last one caused.
//   wait <seconds>  lets time pass (a virtual clock is moved on, else real time passes), as
//                   long as a push that a request causes takes to arrive, say
//   idle            waits until nothing is in flight and the main queue is empty
//                   (at most kIdleSeconds)
//   quit            ends the app; the end of the input does the same.
// Lines from a script or from input that is not a terminal are echoed as "ui| > line".

#include <istream>
#include <memory>
#include <thread>
#include <vector>

#include "app/Terminal/Commands.h"
#include "app/Terminal/Display.h"

namespace terminal {

class CommandReader {
public:
    static constexpr double kSettleSeconds = 2.0;
    static constexpr double kIdleSeconds = 60.0;

    struct Source {
        std::istream* stream;
        bool echo;
    };

    CommandReader(std::vector<Source> sources, std::shared_ptr<Display> display)
        : sources_(std::move(sources)), display_(display), commands_(std::move(display)) {}
    ~CommandReader();

    void start();
    void join();
    // After join(): whether any command was refused or unknown (a `wait` without a number too).
    bool refusedAny() const { return commands_.refusedAny(); }

private:
    void run();
    // False when the command ends the app.
    bool handle(const std::string& line);
    void onMain(const std::function<void()>& block);
    void settle(double seconds);
    void letTimePass(double seconds);

    std::vector<Source> sources_;
    std::shared_ptr<Display> display_;
    Commands commands_;
    std::thread thread_;
};

}  // namespace terminal
