/*
 * Shows toasts on the key window and follows them on the virtual clock. A toast is queued for the
 * main thread, so a test has to call settle() or pass() before it can see one. A new toast
 * replaces the one on screen, but earlier removal timers keep running and take whichever toast is
 * there when they fire. The shared completion is checked by its console lines and by a recorder,
 * since the window keeps just the latest toast.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Console.h"
#include "app/RequestCompletion.h"
#include "app/Toast.h"
#include "app/tests/ScreenFixture.h"
#include "platform/uikit/DisplayObserver.h"

namespace {

// Records the texts of the toasts as they appear on the window.
struct ToastRecorder : uikit::DisplayObserver {
    std::vector<std::string> shown;
    void windowDidAddSubview(uikit::UIWindow&, uikit::UIView& view) override {
        // The text is read at the moment the label is added, so a toast has to have its text by
        // then. The tag keeps other labels out of the record.
        if (auto* label = dynamic_cast<uikit::UILabel*>(&view); label && view.tag() == kToastTag) {
            shown.push_back(label->text().value_or(""));
        }
    }
};

class ToastTest : public ScreenFixture {};

TEST_F(ToastTest, ALabelTagged111AcrossTheMiddleOfTheKeyWindow) {
    displayToastMsgFor2mins("Success");
    EXPECT_EQ(toastText(), std::nullopt) << "the toast is made on the main queue";
    settle();
    auto label = std::dynamic_pointer_cast<uikit::UILabel>(window->viewWithTag(kToastTag));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->superview(), window);
    // The top edge, not the centre, lies at half the window's height.
    EXPECT_EQ(label->frame(), uikit::CGRect(0, window->frame().size.height / 2, window->frame().size.width, 100));
    EXPECT_EQ(label->backgroundColor(), uikit::UIColor::colorWithRed(0, 0, 0, 0.7));
    EXPECT_EQ(label->textColor(), uikit::UIColor::whiteColor());
    EXPECT_EQ(label->accessibilityIdentifier(), "Toast");
}

TEST_F(ToastTest, TheNextToastReplacesTheFirstAndGoesWithTheFirstsRemoval) {
    displayToastMsgFor2mins("first");
    displayToastMsgFor2mins("second");
    settle();
    EXPECT_EQ(toastText(), "second");
    EXPECT_EQ(window->subviews().size(), 2u) << "the root screen and one toast";
    pass(1.99);
    EXPECT_EQ(toastText(), "second");
    pass(0.01);
    EXPECT_EQ(toastText(), std::nullopt);

    // Spaced out: the first toast's removal still takes the later one, 2.0 s after the first appeared.
    displayToastMsgFor2mins("early");
    settle();
    pass(1.5);
    displayToastMsgFor2mins("late");
    settle();
    EXPECT_EQ(toastText(), "late");
    pass(0.5);
    EXPECT_EQ(toastText(), std::nullopt);
    displayToastMsgFor2mins("third");
    // "third" appears at 2.0 s, and running the loop also shows it, so no settle() is needed. The
    // timer of "late" is due at 1.5 + 2.0 = 3.5 s, which is 1.49 + 0.01 s from here.
    pass(1.49);
    EXPECT_EQ(toastText(), "third");
    pass(0.01);
    EXPECT_EQ(toastText(), std::nullopt) << "the late toast's own removal takes a toast shown in between";
}

TEST_F(ToastTest, TheSharedCompletionPrintsTheResultAndToastsSuccessThenTheError) {
    auto recorder = std::make_shared<ToastRecorder>();
    uikit::setDisplayObserver(recorder);
    ConsoleCapture console;

    // With both a result and an error, two toasts follow each other at once; the window ends up
    // with the error, and the recorder proves that "Success" came first.
    closure(std::string("200"), std::string("The response could not be decoded"));
    settle();
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"200", "Server says: =>  The response could not be decoded",
                                                         "Error:Optional(\"The response could not be decoded\")"}));
    EXPECT_EQ(recorder->shown, (std::vector<std::string>{"Success", "The response could not be decoded"}));
    EXPECT_EQ(toastText(), "The response could not be decoded");

    console.clear();
    recorder->shown.clear();
    // With neither a result nor an error, the "Success" toast still appears, and the console tells
    // of the missing data.
    closure(std::nullopt, std::nullopt);
    settle();
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"No data from server", "Server says: =>  No Error from server "}));
    EXPECT_EQ(recorder->shown, (std::vector<std::string>{"Success"}));
}

}  // namespace
