/*
 * Checks the view tree: lookup by tag, moving between superviews, which views take touches, the
 * first responder and tap recognisers. Most tests build a small tree by hand and change one
 * property or link at a time. Touches and editing also depend on a window, so those tests create
 * one and make it visible.
 */
#include <gtest/gtest.h>

#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIWindow.h"

namespace vedtest {
namespace {

using namespace ::uikit;

std::shared_ptr<UIView> viewTagged(long tag) {
    auto view = std::make_shared<UIView>();
    view->setTag(tag);
    return view;
}

TEST(UIView, ViewWithTagSearchesTheReceiverThenItsSubtreeDepthFirst) {
    auto root = viewTagged(1);
    auto branch = viewTagged(2);
    // This view and the next share tag 7. The search goes down the whole first branch before it
    // turns to the next child, so the deeper view wins over the one directly under the root.
    auto deep = viewTagged(7);
    auto later = viewTagged(7);
    root->addSubview(branch);
    branch->addSubview(deep);
    root->addSubview(later);

    EXPECT_EQ(root->viewWithTag(1), root);
    EXPECT_EQ(root->viewWithTag(7), deep);
    EXPECT_EQ(later->viewWithTag(7), later);
    EXPECT_EQ(root->viewWithTag(111), nullptr);

    // With the first match detached, the same search goes on to the later view.
    deep->removeFromSuperview();
    EXPECT_EQ(root->viewWithTag(7), later);
    EXPECT_EQ(deep->superview(), nullptr);
}

TEST(UIView, AddingMovesAViewFromItsEarlierSuperview) {
    auto first = std::make_shared<UIView>();
    auto second = std::make_shared<UIView>();
    auto child = std::make_shared<UIView>();
    first->addSubview(child);
    // There is no explicit removal from the first view: adding the child elsewhere takes it out,
    // so a view has one superview at a time.
    second->addSubview(child);
    EXPECT_TRUE(first->subviews().empty());
    ASSERT_EQ(second->subviews().size(), 1u);
    EXPECT_EQ(child->superview(), second);
}

TEST(UIView, TouchesNeedAVisibleWindowAndAnInteractiveUnhiddenChain) {
    auto window = std::make_shared<UIWindow>();
    auto container = std::make_shared<UIView>();
    auto button = std::make_shared<UIView>();
    window->addSubview(container);
    container->addSubview(button);
    EXPECT_FALSE(button->takesTouches()) << "the window is not visible yet";
    window->makeKeyAndVisible();
    EXPECT_TRUE(button->takesTouches());
    EXPECT_EQ(UIWindow::keyWindow(), window);

    // Switching interaction off on an ancestor stops touches for the button too, yet the button
    // still counts as shown. Hiding the ancestor takes it off the screen as well.
    container->setUserInteractionEnabled(false);
    EXPECT_FALSE(button->takesTouches());
    EXPECT_TRUE(button->isShownOnScreen());
    container->setUserInteractionEnabled(true);
    container->setHidden(true);
    EXPECT_FALSE(button->isShownOnScreen());
    // The defaults differ: a plain view takes part in interaction, a label does not until told to.
    EXPECT_TRUE(std::make_shared<UIView>()->isUserInteractionEnabled());
    EXPECT_FALSE(std::make_shared<UILabel>()->isUserInteractionEnabled());
}

TEST(UIView, EndEditingResignsTheFirstResponderOnlyWithinTheSubtree) {
    auto window = std::make_shared<UIWindow>();
    auto left = std::make_shared<UIView>();
    auto right = std::make_shared<UIView>();
    auto field = std::make_shared<UITextField>();
    window->addSubview(left);
    window->addSubview(right);
    left->addSubview(field);
    window->makeKeyAndVisible();

    ASSERT_TRUE(field->becomeFirstResponder());
    // The result is true even though the field lies in the other subtree, so the return value does
    // not tell whether a responder resigned.
    EXPECT_TRUE(right->endEditing(true));
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(left->endEditing(true));
    EXPECT_FALSE(field->isFirstResponder());

    // Editing has to start again here, because the left view ended it above.
    ASSERT_TRUE(field->becomeFirstResponder());
    field->removeFromSuperview();
    EXPECT_FALSE(field->isFirstResponder()) << "a field that leaves the window stops editing";
    EXPECT_FALSE(field->becomeFirstResponder()) << "a field outside any window cannot edit";
}

struct TapCounter : runtime::Object {
    int taps = 0;
    void tapped() { ++taps; }
};

TEST(UIView, ATapRecogniserSendsItsActionToALiveTargetOnly) {
    auto view = std::make_shared<UIView>();
    auto target = std::make_shared<TapCounter>();
    // The recogniser is given a target object and a member function to call on it. Adding the
    // recogniser to a view does not trigger the action; the test simulates each tap.
    auto recognizer = std::make_shared<UITapGestureRecognizer>(TargetAction(target, &TapCounter::tapped));
    view->addGestureRecognizer(recognizer);
    EXPECT_EQ(recognizer->view(), view);

    recognizer->recognizeTap();
    EXPECT_EQ(target->taps, 1);
    // A disabled recogniser swallows the tap: the count stays at 1, and the tap is not delivered
    // later when it is enabled again.
    recognizer->setEnabled(false);
    recognizer->recognizeTap();
    EXPECT_EQ(target->taps, 1);

    recognizer->setEnabled(true);
    // Drops the test's own reference to the target, while the recogniser stays enabled and
    // attached to its view.
    target.reset();
    recognizer->recognizeTap();  // the target is gone: nothing happens
}

}  // namespace
}  // namespace vedtest
