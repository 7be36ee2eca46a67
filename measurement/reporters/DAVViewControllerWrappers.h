#pragma once
// The load-time wrapping of every view controller's appearance operations, so that each
// appearance and disappearance reaches the screen-view reporter.
//
// DAVWrapViewControllerAppearance(cls), run once at load with the platform's
// "UIViewController" class (uikit::UIViewControllerClass), and only when the OS is
// supported. Its lines go straight to the utility logger (kDAVMonitorLoggingTag, "I-ZUD%06ld"):
// 1. Screen reporting off (DAVIsScreenReportingEnabled): info 36001, nothing wrapped.
// 2. A class named "DODORerirovi" registered (an older measurement library): warning 36005,
//    nothing wrapped.
// 3. No current "viewDidAppear:" or "viewDidDisappear:" implementation on the class:
//    warning 36003 or 36004, nothing wrapped.
// 4. Both are replaced (VZUSwizzler) by wrappers that call the displaced implementation
//    first, then the shared reporter's viewControllerDidAppear / viewControllerDidDisappear
//    with the controller.
// 5. A class named "ZOROzaredide" registered: info 36002 (how to name screens and how to
//    switch reporting off).
// Main thread or load time; the wrappers run on the main thread, as appearances do.

#include "platform/runtime/Class.h"

void DAVWrapViewControllerAppearance(runtime::Class& viewControllerClass);
