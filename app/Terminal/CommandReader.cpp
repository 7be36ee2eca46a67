#include "app/Terminal/CommandReader.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <sstream>
#include <string>

#include "platform/dispatch/PendingWork.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/CommandLine.h"
#include "platform/foundation/Text.h"
#include "platform/time/Clock.h"
#include "platform/uikit/UIApplication.h"

namespace terminal {
namespace {

// "600", "0.5": as a person would write the number.
std::string secondsText(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

}  // namespace

CommandReader::~CommandReader() {
    // A reader still blocked on standard input cannot be joined; the process is ending.
    if (thread_.joinable()) thread_.detach();
}

void CommandReader::start() {
    thread_ = std::thread([this] { run(); });
}

void CommandReader::join() {
    if (thread_.joinable()) thread_.join();
}

void CommandReader::run() {
    settle();
    for (const auto& source : sources_) {
        std::string line;
        while (std::getline(*source.stream, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (source.echo && !foundation::trimmingWhitespace(line).empty()) {
                onMain([this, &line] { display_->line("> " + line); });
            }
            if (!handle(line)) return;
        }
    }
    handle("quit");
}

bool CommandReader::handle(const std::string& line) {
    auto [verb, arguments] = splitFirstWord(line);
    if (verb == "quit") {
        dispatch::Queue::main()->async([] { uikit::UIApplication::sharedApplication()->terminate(); });
        return false;
    }
    if (verb == "wait") {
        auto seconds = foundation::decimalNumber(foundation::trimmingWhitespace(arguments));
        if (seconds && *seconds >= 0) {
            letTimePass(*seconds);
        } else {
            onMain([this] { commands_.refuse("wait needs a number of seconds"); });
        }
    } else if (verb == "await") {
        if (foundation::trimmingWhitespace(arguments) == "push") {
            awaitPush();
        } else {
            onMain([this] { commands_.refuse("await needs push"); });
        }
    } else if (verb != "idle") {
        onMain([this, &line] { commands_.execute(line); });
    }
    settle();
    return true;
}

void CommandReader::onMain(const std::function<void()>& block) {
    std::promise<void> done;
    dispatch::Queue::main()->async([&] {
        block();
        done.set_value();
    });
    done.get_future().wait();
}

void CommandReader::settle() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(hangSeconds_);
    while (true) {
        // Asked on the main queue, between two of its blocks: seen from here, a block the
        // main thread has taken off the queue and is still running (it may queue more) would
        // leave the queue looking empty. Quiescence first: counted work queues its main-queue
        // blocks before it ends.
        bool settled = false;
        onMain([&settled] { settled = dispatch::isQuiescent() && !dispatch::mainQueueHasWork(); });
        if (settled) return;
        auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            onMain([this] { display_->line("still busy after " + secondsText(hangSeconds_) + " seconds; going on"); });
            return;
        }
        // Returns as soon as the work in flight has ended (at once when none is), to look again.
        dispatch::waitUntilQuiescent(std::min(left, 0.05));
    }
}

void CommandReader::awaitPush() {
    if (pushArrivals_->take(hangSeconds_)) return;
    onMain([this] { commands_.refuse("no push arrived within " + secondsText(hangSeconds_) + " seconds"); });
}

void CommandReader::letTimePass(double seconds) {
    auto clock = foundation::Clock::current();
    if (auto virtualClock = std::dynamic_pointer_cast<foundation::VirtualClock>(clock)) {
        virtualClock->advance(seconds);
    } else {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

}  // namespace terminal
