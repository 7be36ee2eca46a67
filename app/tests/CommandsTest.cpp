/*
 * Runs terminal commands as text against a screen of real controls and compares two results: the
 * lines the commands print and what happens to the controls. The `run` helper empties the captured
 * lines, executes one command and answers the last line printed, so an empty answer means that the
 * command was carried out without a word. Button presses and view taps go into one shared log,
 * which shows whether a tap that printed a refusal still reached a target.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/Terminal/Commands.h"
#include "app/tests/ScreenFixture.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UITextField.h"
#include "testing/CpuTime.h"

namespace {

struct Taps : runtime::Object {
    std::vector<std::string> log;
    void pressed() { log.push_back("pressed"); }
    void viewTapped() { log.push_back("view tapped"); }
};

class CommandsTest : public ScreenFixture {
protected:
    std::vector<std::string> lines;
    // The callback writes into `lines` through `this`, so `lines` has to stay declared above the
    // display: members are destroyed in reverse order, and the vector then outlives whatever might
    // still print.
    std::shared_ptr<terminal::Display> display =
        std::make_shared<terminal::Display>([this](const std::string& line) { lines.push_back(line); });
    terminal::Commands commands{display};
    std::shared_ptr<Taps> taps = std::make_shared<Taps>();

    std::shared_ptr<uikit::UIButton> addButton(const char* identifier) {
        auto button = std::make_shared<uikit::UIButton>();
        button->setAccessibilityIdentifier(identifier);
        // Title and identifier differ so that a test can find one button by either: "ok" is also
        // "Title of ok".
        button->setTitle(std::string("Title of ") + identifier, uikit::UIControlStateNormal);
        button->addTarget(uikit::TargetAction(taps, &Taps::pressed), uikit::UIControlEventTouchUpInside);
        screen->view()->addSubview(button);
        return button;
    }
    std::string run(const std::string& command) {
        lines.clear();
        commands.execute(command);
        // Only the last line is answered. A test that needs an earlier one reads `lines` after the
        // call.
        return lines.empty() ? std::string() : lines.back();
    }
};

TEST_F(CommandsTest, TapsReachOnlyShownInteractiveEnabledControls) {
    addButton("ok");
    addButton("untouchable")->setUserInteractionEnabled(false);
    addButton("disabled")->setEnabled(false);
    addButton("hidden")->setHidden(true);
    auto container = std::make_shared<uikit::UIView>();
    container->setUserInteractionEnabled(false);
    screen->view()->addSubview(container);
    // The button itself is left interactive, so the refusal for "inner" can only come from its
    // container.
    auto inner = std::make_shared<uikit::UIButton>();
    inner->setAccessibilityIdentifier("inner");
    container->addSubview(inner);

    EXPECT_EQ(run("tap ok"), "");
    EXPECT_EQ(run("tap title of OK"), "") << "by title, without regard to case";
    EXPECT_EQ(taps->log.size(), 2u);
    EXPECT_EQ(run("tap untouchable"), "ui| refused: \"untouchable\" takes no touches");
    EXPECT_EQ(run("tap inner"), "ui| refused: \"inner\" takes no touches");
    EXPECT_EQ(run("tap disabled"), "ui| refused: \"disabled\" is disabled");
    EXPECT_EQ(run("tap hidden"), "ui| refused: \"hidden\" is hidden");
    EXPECT_EQ(run("tap nothing"), "ui| refused: nothing named \"nothing\" on screen");
    // Still two: none of the five refused taps has added a press.
    EXPECT_EQ(taps->log.size(), 2u);
}

TEST_F(CommandsTest, ATapOnAPlainViewReachesTheNearestTapRecogniser) {
    // The recogniser sits on the screen's view and not on the label, so the tap has to travel up
    // from the label to find it.
    screen->view()->addGestureRecognizer(
        std::make_shared<uikit::UITapGestureRecognizer>(uikit::TargetAction(taps, &Taps::viewTapped)));
    auto label = std::make_shared<uikit::UILabel>();
    label->setText("Caption");
    // UIKit labels ignore touches by default, and without this line the tap would be refused.
    label->setUserInteractionEnabled(true);
    screen->view()->addSubview(label);
    run("tap Caption");
    EXPECT_EQ(taps->log, (std::vector<std::string>{"view tapped"}));
}

TEST_F(CommandsTest, TypingGoesThroughTheFieldOneCharacterAtATimeAndShowsTheResult) {
    auto field = std::make_shared<uikit::UITextField>();
    field->setAccessibilityIdentifier("phone");
    field->setKeyboardType(uikit::UIKeyboardType::PhonePad);
    screen->view()->addSubview(field);
    size_t changes = 0;
    struct Counter : runtime::Object {
        size_t* count;
        void changed() { ++*count; }
    };
    auto counter = std::make_shared<Counter>();
    counter->count = &changes;
    field->addTarget(uikit::TargetAction(counter, &Counter::changed), uikit::UIControlEventEditingChanged);

    run("type phone +1 555");
    EXPECT_EQ(lines.front(), "ui| refused: \" \" is not on the phone pad");
    // Typing stops at the refused space: "+" and "1" stay, and "555" is never typed.
    EXPECT_EQ(field->text(), "+1");
    // A paste is not held to the keypad's characters, so the space refused above now goes in. The
    // quotes keep it at the front of the text.
    run("paste phone \" 555\"");
    EXPECT_EQ(field->text(), "+1 555");
    EXPECT_EQ(run("backspace phone 2"), "ui| field [phone] \"+1 5\" keyboard phone-pad (editing)");
    EXPECT_EQ(changes, 5u) << "two typed characters, one paste, two deletions";

    field->setEnabled(false);
    EXPECT_EQ(run("type phone 1"), "ui| refused: \"phone\" is disabled");
}

TEST_F(CommandsTest, HugeCountsAndEndlessFilesAreBounded) {
    auto field = std::make_shared<uikit::UITextField>();
    field->setAccessibilityIdentifier("name");
    field->setText("Jane");
    screen->view()->addSubview(field);
    // CPU time of this thread is measured, not elapsed time, so a busy machine does not fail the
    // test.
    const double started = vedtest::threadCpuSeconds();
    run("backspace name 2000000000");
    EXPECT_LT(vedtest::threadCpuSeconds() - started, 2.0) << "no more deletions than characters";
    EXPECT_EQ(field->text(), "");
    field->setText("Jane");
    run("backspace name -3");
    EXPECT_EQ(field->text(), "Jane");

    // /dev/zero has no end, so the read has to stop by itself at the limit of 1048576 bytes (1024
    // * 1024).
    EXPECT_EQ(run("push fg @/dev/zero"), "ui| refused: \"/dev/zero\" holds more than 1048576 bytes");
    EXPECT_EQ(run("push fg @/nonexistent/payload.json"), "ui| refused: cannot read \"/nonexistent/payload.json\"");
}

TEST_F(CommandsTest, HelpSaysHowControlsAndFieldsAreNamed) {
    // `run` answers one line, so the phrases checked below must all be in the last line that help
    // prints.
    const std::string help = run("help");
    for (const char* naming : {"accessibility identifier", "button's title", "label's text", "placeholder", "index"}) {
        EXPECT_NE(help.find(naming), std::string::npos) << naming;
    }
}

}  // namespace
