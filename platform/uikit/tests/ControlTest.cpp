/*
 * Checks how a button picks its title by state and how a text field handles edits. The field sits
 * in a key window, and one log takes both the delegate's questions and the editing actions, so
 * their order can be asserted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIWindow.h"

namespace vedtest {
namespace {

using namespace ::uikit;

TEST(UIButton, TitlesAndColoursFallBackToTheNormalStateAndTheLabelFollows) {
    UIButton button;
    button.setTitle("Verify", UIControlStateNormal);
    button.setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    EXPECT_EQ(button.titleLabel()->text(), "Verify");
    // No title has been set for the disabled state yet, so the normal one answers.
    EXPECT_EQ(button.titleForState(UIControlStateDisabled), "Verify");

    button.setTitle("Wait", UIControlStateDisabled);
    // Changing the state alone must update the label; no title is set after it.
    button.setEnabled(false);
    EXPECT_EQ(button.currentTitle(), "Wait");
    EXPECT_EQ(button.titleLabel()->text(), "Wait");
    button.setEnabled(true);
    EXPECT_EQ(button.titleLabel()->text(), "Verify");
    EXPECT_EQ(button.currentTitleColor(), UIColor::whiteColor());
}

// Records what a text field's delegate is asked and what its actions see.
struct Recorder : runtime::Object, UITextFieldDelegate {
    size_t limit = 4;
    std::vector<std::string> log;

    bool textField(UITextField& field, NSRange range, const std::string& string) override {
        log.push_back("ask " + std::to_string(range.location) + "," + std::to_string(range.length) + " '" + string +
                      "' on '" + field.text().value_or("") + "'");
        // Accepts an edit whose result stays within the limit of 4: "12" into an empty field gives
        // 2, while "345" after "12" gives 2 - 0 + 3 = 5 and is refused.
        return field.text().value_or("").size() - range.length + string.size() <= limit;
    }
    void changed(const std::shared_ptr<UITextField>& field) {
        log.push_back("changed to '" + field->text().value_or("") + "'");
    }
};

struct EditedField : ::testing::Test {
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>();
    std::shared_ptr<UITextField> field = std::make_shared<UITextField>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

    void SetUp() override {
        window->addSubview(field);
        window->makeKeyAndVisible();
        field->setDelegate(recorder);
        field->addTarget(TargetAction(recorder, &Recorder::changed), UIControlEventEditingChanged);
    }
};

TEST_F(EditedField, TheDelegateIsAskedFirstAndOnlyAnAcceptedEditChangesTheTextAndFiresTheAction) {
    EXPECT_TRUE(field->insertText("12"));
    EXPECT_FALSE(field->insertText("345"));
    EXPECT_TRUE(field->deleteBackward());
    EXPECT_EQ(field->text(), "1");
    // Nothing asked for focus, so inserting text must have made the field first responder.
    EXPECT_TRUE(field->isFirstResponder());
    // The refused "345" leaves its question but no "changed" line.
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"ask 0,0 '12' on ''", "changed to '12'", "ask 2,0 '345' on '12'",
                                                       "ask 1,1 '' on '12'", "changed to '1'"}));
}

TEST_F(EditedField, RangesCountUTF16UnitsAndDeletingRemovesAWholeSurrogatePair) {
    // Raised so that the delegate refuses none of the edits below.
    recorder->limit = 100;
    field->insertText("a\xF0\x9F\x98\x80");  // "a" and an emoji outside the basic plane
    field->insertText("b");
    // "a" is one UTF-16 unit and the emoji two, so "b" goes in at 3. Each accepted edit logs two
    // lines, which puts this question at index 2.
    EXPECT_EQ(recorder->log[2], "ask 3,0 'b' on 'a\xF0\x9F\x98\x80'");
    field->deleteBackward();
    field->deleteBackward();
    // The first deletion took "b" and logged entries 4 and 5; this one covers both halves of the
    // pair, from 1 with length 2.
    EXPECT_EQ(recorder->log[6], "ask 1,2 '' on 'a\xF0\x9F\x98\x80'");
    EXPECT_EQ(field->text(), "a");
    EXPECT_FALSE(field->replaceRange(NSRange{2, 0}, "x")) << "a range past the end is no edit";

    field->insertText("e\xCC\x81");  // "e" and a combining accent: one character
    field->deleteBackward();
    EXPECT_EQ(field->text(), "a");
}

TEST_F(EditedField, ADisabledFieldTakesNoEditAndCodeChangesAskNoOne) {
    field->setEnabled(false);
    EXPECT_FALSE(field->insertText("1"));
    field->setText("typed by code");
    field->setText(std::nullopt);
    // Covers both cases: the disabled field refuses without asking, and setText neither asks the
    // delegate nor fires the action.
    EXPECT_TRUE(recorder->log.empty());
}

}  // namespace
}  // namespace vedtest
