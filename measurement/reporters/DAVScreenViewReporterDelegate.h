#pragma once
// The screen-view reporter's performance delegate: an outside library's object, kept only
// when its registered class answers both operations below, which are invoked by name with
// these signatures (main thread, after each appearance and disappearance):
// - "viewControllerDidAppear:trackedByAnalytics:" void(std::shared_ptr<uikit::UIViewController>, bool):
//   the controller that appeared, and whether the reporter tracks it.
// - "viewControllerDidDisappear:" void(std::shared_ptr<uikit::UIViewController>).

#include <memory>

#include "platform/uikit/UIViewController.h"

inline constexpr const char kDAVScreenViewReporterDelegateDidAppearSelector[] =
    "viewControllerDidAppear:trackedByAnalytics:";
inline constexpr const char kDAVScreenViewReporterDelegateDidDisappearSelector[] = "viewControllerDidDisappear:";
using DAVScreenViewReporterDelegateDidAppear = void(std::shared_ptr<uikit::UIViewController>, bool);
using DAVScreenViewReporterDelegateDidDisappear = void(std::shared_ptr<uikit::UIViewController>);
