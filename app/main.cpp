// verification-app: the app in a terminal.

#include "app/Terminal/Terminal.h"
#include "platform/uikit/UIApplicationMain.h"

int main(int argc, char** argv) {
    return terminal::run(argc, argv, [&] { return uikit::UIApplicationMain(argc, argv, std::nullopt, "AppDelegate"); });
}
