#pragma once
// What the measurement mode of sdk-host does as an app's screens and the platform would:
//
//   activate             the application becomes active
//   show CLASS           a key window (made, shown and made key on first use) gets a new
//                        controller of the class as its root; the host's classes are
//                        "HostApp.HomeViewController" and "HostApp.DetailViewController"
//   screen NAME CLASS    setScreenName:screenClass: of the public analytics interface
//   open URL             the platform opens the URL in the app (through the application
//                        delegate, or the proxy in front of it)
//
// installHostAppDelegate gives the application a plain delegate of the host's, for the
// app-delegate proxy to stand in front of, unless it has one. Main thread.

#include <string>

namespace sdk_host {

void installHostAppDelegate();
void activateApplication();
// False for a class the host does not know.
[[nodiscard]] bool showViewController(const std::string& className);
void setScreen(const std::string& name, const std::string& screenClass);
// False for text that is no URL.
[[nodiscard]] bool openURLInApp(const std::string& text);

}  // namespace sdk_host
