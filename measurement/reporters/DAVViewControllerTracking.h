#pragma once
// Which view controller the user is looking at, decided over the key window's stack of the
// controllers that have appeared (davStack, DAVScreenClassName.h; index 0 the oldest).
//
// DAVShouldSetAsDefaultScreenClass (eligibility): NO for a controller whose class does not
// come from the main bundle (foundation::Bundle::bundleForClass of its class name) when its
// unprefixed class name, or its registered superclass's, begins with "_" (the platform's
// private controllers); otherwise YES exactly when its view is loaded and lies inside the
// key window. NO for null.
//
// DAVIndexOfViewControllerInStack: the index of the first entry that is the controller,
// kDAVViewControllerNotFound when none is. DAVCompactStack takes out the entries whose
// controller has gone.
//
// DAVCurrentViewControllerInStack (the pick):
// 1. Manual screens first: from the top down, the first controller whose view is loaded
//    and in a window and whose screen (davScreen) the app named by hand.
// 2. Else from the top down, for each entry e (skipped while its view is not loaded or in
//    no window): e when it has a screen already; else c = e, or e's parent when that parent
//    has two or more children of which another is off screen (the parent itself when it has
//    a screen); then descend from c: a navigation controller gives its visible controller,
//    a tab bar controller its selected one, a page view controller its first; any other
//    controller the one it presents, else itself while it is being presented, else nothing;
//    again while the result is a navigation, page view or tab bar controller. A result on
//    screen is the answer.
// 3. Else the last candidate examined (entry 0's: the entry when it was skipped, else its
//    descent's result) when there is one; else entry 0 of a non-empty stack, which is then
//    compacted; an empty stack logs 31011 and answers null.
// Callers take the answer only when it is eligible.
//
// Main thread (views, windows and stacks are the main thread's).

#include <cstdint>
#include <limits>
#include <memory>

#include "measurement/reporters/DAVScreenClassName.h"
#include "platform/uikit/UIViewController.h"

inline constexpr int64_t kDAVViewControllerNotFound = std::numeric_limits<int64_t>::max();

bool DAVShouldSetAsDefaultScreenClass(const std::shared_ptr<uikit::UIViewController>& viewController);
int64_t DAVIndexOfViewControllerInStack(const uikit::UIViewController* viewController,
                                        const DAVViewControllerStack& stack);
void DAVCompactStack(DAVViewControllerStack& stack);
std::shared_ptr<uikit::UIViewController> DAVCurrentViewControllerInStack(DAVViewControllerStack& stack);
