#pragma once
// The terminal front end of the app: applies the command line (Options.h), shows the
// UI as "ui| " lines (Display.h) and reads commands (CommandReader.h) while
// `startApp` runs the app (it returns when the app has quit). Answers the app's exit
// status, or 1 when it was 0 but a command of the script or the input was refused or
// unknown, or 2 for a bad command line (the usage on standard error), or 5 without starting
// the app when another process holds the app container's lock (foundation::ContainerLock);
// --help prints the usage on standard output and answers 0 without starting the app.

#include <functional>
#include <istream>

namespace terminal {

int run(int argc, char** argv, const std::function<int()>& startApp);

// The same with the commands read from `input` after the script (tests).
int run(int argc, char** argv, std::istream& input, bool echoInput, const std::function<int()>& startApp);

}  // namespace terminal
