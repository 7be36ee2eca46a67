#pragma once
// terminal::CommandReader: reads line commands on a thread of its own (a script first,
// then standard input) and has them carried out on the main thread, one at a time.
//
// After each command, and before the first, it lets the app settle: it waits until the
// main queue is empty and no work is in flight (requests included), so that a script's
// next line sees what the last one caused. Only a hang makes it go on sooner: after the
// hang limit it says that the app is still busy and reads the next line.
//   wait <seconds>  lets time pass (a virtual clock is moved on, else real time passes)
//   await push      waits for a push from the push gateway that no earlier `await push`
//                   took (one that came before the line counts); refused when none comes
//                   within the hang limit
//   idle            settles, as after every command
//   quit            ends the app; the end of the input does the same.
// Lines from a script or from input that is not a terminal are echoed as "ui| > line".

#include <istream>
#include <memory>
#include <thread>
#include <vector>

#include "app/Terminal/Commands.h"
#include "app/Terminal/Display.h"
#include "app/Terminal/PushArrivals.h"

namespace terminal {

class CommandReader {
public:
    struct Source {
        std::istream* stream;
        bool echo;
    };

    CommandReader(std::vector<Source> sources, std::shared_ptr<Display> display,
                  std::shared_ptr<PushArrivals> pushArrivals, double hangSeconds)
        : sources_(std::move(sources)), display_(display), commands_(std::move(display)),
          pushArrivals_(std::move(pushArrivals)), hangSeconds_(hangSeconds) {}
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
    void settle();
    void letTimePass(double seconds);
    void awaitPush();

    std::vector<Source> sources_;
    std::shared_ptr<Display> display_;
    Commands commands_;
    const std::shared_ptr<PushArrivals> pushArrivals_;
    const double hangSeconds_;
    std::thread thread_;
};

}  // namespace terminal
