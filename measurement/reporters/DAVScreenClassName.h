#pragma once
// What the screen-view reporter keeps on view controllers and windows, and the screen
// class a view controller's class gives.
//
// - davScreen: a view controller's screen, held strongly by the controller (an associated
//   object), so a controller that becomes current again keeps its instance ID.
// - davStack: a window's stack of the view controllers that have appeared, in order (index
//   0 the oldest), held strongly by the window; the stack holds its controllers weakly, so
//   an entry whose controller has gone reads null until it is taken out.
// - Reading either when something of another type is attached there logs 36000 (view
//   controller) or 38000 (window) with that type's class name, removes it and answers null.
// - DAVCurrentStack: the key window's stack, a new empty one attached first when the window
//   has none; null when there is no application object or no key window.
// The view controllers and windows are the main thread's: these are called there, or from
// code the main thread waits for.
//
// DAVUnprefixedClassName: the part after the last "." when the name holds a "." before its
// last character ("Module.HomeViewController" → "HomeViewController"); else the whole name
// ("Name." stays "Name."). Any thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/engine/DAVScreen.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

struct DAVViewControllerStack {
    std::vector<std::weak_ptr<uikit::UIViewController>> entries;
};

std::shared_ptr<DAVScreen> davScreen(const uikit::UIViewController& viewController);
void setDavScreen(const uikit::UIViewController& viewController, std::shared_ptr<DAVScreen> screen);

std::shared_ptr<DAVViewControllerStack> davStack(const uikit::UIWindow& window);
void setDavStack(const uikit::UIWindow& window, std::shared_ptr<DAVViewControllerStack> stack);

std::shared_ptr<DAVViewControllerStack> DAVCurrentStack();

std::string DAVUnprefixedClassName(std::string_view className);
