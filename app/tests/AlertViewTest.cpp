/*
 * Checks the verification dialog from its text field to the handling of the framework's answer. A
 * test opens the dialog with show(), edits the field or taps an action and, where an answer is
 * due, lets the main run loop turn before it reads the flags, the toast or the console. The set-up
 * depends on the push type and on the wording of the dialog body, so one table pairs the two.
 * Answers come from an override in the SDK or, in one test, from a fake HTTP server.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Console.h"
#include "app/Network/EndPoint/URLConstants.h"
#include "app/NotificationAlert/AlertView.h"
#include "app/tests/ScreenFixture.h"
#include "platform/dispatch/PendingWork.h"
#include "testing/FakeHttpServer.h"
#include "testing/Patience.h"

namespace {

class AlertViewTest : public ScreenFixture {
protected:
    std::shared_ptr<uikit::UIAlertController> alert;
    std::shared_ptr<uikit::UITextField> field;
    ConsoleCapture console;

    // Shows the dialog for a push of that type whose dialog body is `body`.
    void show(const std::optional<std::string>& type, const std::string& body) {
        // The globals are filled before the dialog opens, the order in which a real push does it.
        // They keep a missing type as nullopt, while the dialog receives it as "".
        notificationType = type;
        notificationObj = NotificationObject{"Verification", body, "id-1"};
        AlertView::presentAlert(screen, "Verification", body, type.value_or(""));
        alert = std::dynamic_pointer_cast<uikit::UIAlertController>(screen->presentedViewController());
        ASSERT_TRUE(alert);
        ASSERT_EQ(alert->textFields().size(), 1u);
        field = alert->textFields()[0];
    }
    std::shared_ptr<uikit::UIAlertAction> action(const std::string& title) const {
        for (const auto& candidate : alert->actions()) {
            if (candidate->title() == title) return candidate;
        }
        return nullptr;
    }
    bool verifyEnabled() const { return action("Verify")->isEnabled(); }
    // Goes in one character at a time because the cap applies to each insertion: "12345" typed
    // this way leaves "1234", whereas a single paste that is too long is refused whole.
    void typeEach(const std::string& digits) {
        for (char digit : digits) field->insertText(std::string(1, digit));
    }
    // Taps "Verify" and waits for the framework's answer to have been handled.
    void verify() {
        ASSERT_TRUE(alert->tapAction(action("Verify")));
        pass(0.1);
    }
};

TEST_F(AlertViewTest, AnSSNDialogHasTheGreyPrefixACapOfFourAndVerifyOnlyFromFour) {
    // The cap of four comes from the body's wording and not from the type: the same type with
    // "Confirm your SSN." requires only 1 in the table below.
    show("attestation-ssn", "Please confirm the last four digits of your SSN");
    EXPECT_EQ(alert->title(), "Verification");
    EXPECT_EQ(alert->message(), "Please confirm the last four digits of your SSN");
    EXPECT_EQ(field->keyboardType(), uikit::UIKeyboardType::NumberPad);
    auto prefix = std::dynamic_pointer_cast<uikit::UILabel>(field->leftView());
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->text(), "XXX - XX - ");
    EXPECT_EQ(prefix->textColor(), uikit::UIColor::lightGrayColor());
    EXPECT_EQ(prefix->font(), uikit::UIFont::systemFontOfSize(12));
    // A label left without a width would hold the right text and still show nothing.
    EXPECT_GT(prefix->frame().size.width, 0);
    EXPECT_EQ(field->leftViewMode(), uikit::UITextFieldViewMode::Always);
    EXPECT_EQ(alert->actions()[0]->title(), "Decline");
    EXPECT_EQ(alert->actions()[0]->style(), uikit::UIAlertActionStyle::Cancel);
    EXPECT_TRUE(verifyEnabled()) << "nothing is disabled before the first edit";

    typeEach("123");
    EXPECT_FALSE(verifyEnabled());
    typeEach("4");
    EXPECT_TRUE(verifyEnabled());
    // The fifth digit is dropped, so a single deletion leaves three digits, one too few for
    // "Verify".
    typeEach("5");
    EXPECT_EQ(field->text(), "1234");
    field->deleteBackward();
    EXPECT_FALSE(verifyEnabled());
    EXPECT_TRUE(console.contains("I am here")) << "the editing-changed action ran";
}

TEST_F(AlertViewTest, PastingSixDigitsIntoAFourDigitFieldIsRefusedButEnablesVerify) {
    show("attestation-ssn", "Enter the last digits of your SSN");
    // Typing and deleting one digit first turns "Verify" off. It is enabled in a dialog nobody has
    // edited, so without this step the check after the paste would prove nothing.
    typeEach("1");
    field->deleteBackward();
    EXPECT_FALSE(verifyEnabled());
    EXPECT_FALSE(field->insertText("123456"));
    EXPECT_EQ(field->text(), "");
    EXPECT_TRUE(verifyEnabled());
}

TEST_F(AlertViewTest, SetUpAndLengthTable) {
    struct Case {
        std::optional<std::string> type;
        std::string body;
        uikit::UIKeyboardType keyboard;
        std::optional<std::string> placeholder;
        size_t required;
    };
    // Mentions "3-digit" and ends in four digits, yet its row expects a required length of 1,
    // while the other CVV sentence expects 3.
    const std::string cardCode =
        "Please enter the 3-digit security code on the back of your credit card that ends in 1234";
    // A placeholder of nullopt and one of "" are different results: the first means none was set,
    // the second is a missing type used as the placeholder. An unfamiliar type such as "promo"
    // likewise appears as its own placeholder.
    std::vector<Case> cases{
        {"attestation-dob", "Please confirm your DOB", uikit::UIKeyboardType::NumberPad, "DD/MM/YYYY", 10},
        {"attestation-address", "Where do you live?", uikit::UIKeyboardType::Default, "City, Province", 1},
        {"attestation-ssn", "Confirm your SSN.", uikit::UIKeyboardType::NumberPad, std::nullopt, 1},
        {"attestation-cvv", cardCode, uikit::UIKeyboardType::NumberPad, std::nullopt, 1},
        {"attestation-cvv", "Please verify the CVV on the back of your card.", uikit::UIKeyboardType::Default,
         "attestation-cvv", 3},
        {"schedule-call1", "Pick a time", uikit::UIKeyboardType::NumberPad, std::nullopt, 1},
        {"promo", "Hello", uikit::UIKeyboardType::Default, "promo", 1},
        {std::nullopt, "Hello", uikit::UIKeyboardType::Default, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type.value_or("(no type)") + ": " + c.body);
        show(c.type, c.body);
        EXPECT_EQ(field->keyboardType(), c.keyboard);
        EXPECT_EQ(field->placeholder(), c.placeholder);
        EXPECT_EQ(AlertView::requiredLength(c.body), c.required);
        EXPECT_EQ(field->leftView() != nullptr, c.type == "attestation-ssn" && c.body != cardCode);
        // Five more than required: 15 characters for the date of birth, 8 where 3 are required and
        // 6 where 1 is.
        std::string longText(c.required + 5, '1');
        EXPECT_EQ(field->insertText(longText), c.required == 1) << "only required length 1 accepts any length";
        // The rows share one screen, and show() reads the dialog back from it, so this one has to
        // go before the next is presented.
        alert->dismissViewControllerAnimated(false);
    }
    EXPECT_EQ(AlertView::requiredLength(std::nullopt), 1u);
}

TEST_F(AlertViewTest, AnswersTable) {
    struct Case {
        std::optional<std::string> type;
        std::optional<corvane::ConfirmationOverride> answer;
        bool ssn, dob, address;
        std::optional<std::string> toast;
    };
    auto status = [](std::string text) {
        return corvane::ConfirmationOverride::answering(std::move(text), std::nullopt);
    };
    auto error = [](std::string text) {
        return corvane::ConfirmationOverride::answering(std::nullopt, std::move(text));
    };
    // A "200" sets the flag that belongs to the type, except for "schedule-call1", which sets none
    // and shows the status itself as a toast. An error text is shown word for word; another
    // status, or an answer with neither part, gives the general message.
    std::vector<Case> cases{
        {"attestation-dob", status("200"), false, true, false, std::nullopt},
        {"attestation-ssn", status("200"), true, false, false, std::nullopt},
        {"attestation-address", status("200"), false, false, true, std::nullopt},
        {"schedule-call1", status("200"), false, false, false, "200"},
        {"attestation-dob", status("500"), false, false, false, "some error occured"},
        {"attestation-dob", error("You are not authenticated"), false, false, false, "You are not authenticated"},
        {"attestation-dob", corvane::ConfirmationOverride::answering(std::nullopt, std::nullopt), false, false, false,
         "some error occured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type.value_or("") + " answered " + c.answer->status.value_or("-") + " / " +
                     c.answer->error.value_or("-"));
        // The flags are process-wide, so a row would otherwise inherit a true from the one before
        // it.
        VerificationStatus::ssnVerified = VerificationStatus::dobVerified = VerificationStatus::addressVerified = false;
        // Longer than the 2.0 seconds a toast stays up; a row that expects none could otherwise
        // find its predecessor's.
        pass(3);  // earlier toasts are gone
        corvane::CorvaneSDK::setConfirmationOverride(c.answer);
        show(c.type, "Please answer");
        verify();
        EXPECT_EQ(screen->presentedViewController(), nullptr);
        EXPECT_EQ(VerificationStatus::ssnVerified, c.ssn);
        EXPECT_EQ(VerificationStatus::dobVerified, c.dob);
        EXPECT_EQ(VerificationStatus::addressVerified, c.address);
        EXPECT_EQ(toastText(), c.toast);
        EXPECT_TRUE(console.contains("Inside okay action"));
    }
}

TEST_F(AlertViewTest, TheFlagFollowsTheTypeOnScreenWhenVerifyWasTapped) {
    vedtest::FakeHttpServer centralService;
    ASSERT_TRUE(centralService.start());
    // The delay of 0.1 seconds holds the answer back while the global type is changed below.
    centralService.route("PUT", "/notification/response/attestation",
                         vedtest::FakeReply::withBody(200, "{}").delayedBy(0.1));
    URLConstants().setKernhausURL(centralService.baseURL());

    show("attestation-dob", "Please confirm your DOB");
    field->insertText("01/02/1990");
    ASSERT_TRUE(alert->tapAction(action("Verify")));
    notificationType = "attestation-ssn";  // another push arrives before the answer
    // Waits for either flag, so that the wrong one ends the wait at once and fails the checks
    // instead of using up the time limit.
    foundation::RunLoop::main().runUntil(
        [] { return VerificationStatus::dobVerified || VerificationStatus::ssnVerified; }, vedtest::kHangSeconds);
    EXPECT_TRUE(VerificationStatus::dobVerified);
    EXPECT_FALSE(VerificationStatus::ssnVerified);
    // The request must also carry the type from the moment of the tap, in agreement with the flag
    // that its answer sets.
    auto body = foundation::Value::fromJSON(centralService.requests().at(0).body);
    EXPECT_EQ(*body->find("userInput"), foundation::Value("01/02/1990"));
    EXPECT_EQ(*body->find("notificationType"), foundation::Value("attestation-dob"));
}

// The framework answers on its own queue, at once here; the answer must still wait for the
// main queue, so its line follows the "Verify" handler's and never races it.
TEST_F(AlertViewTest, TheAnswerIsHandledOnTheMainQueueAfterTheVerifyHandler) {
    corvane::CorvaneSDK::setConfirmationOverride(corvane::ConfirmationOverride::answering("200", std::nullopt));
    show("attestation-ssn", "your SSN");
    // Drops what was printed while the dialog opened, since the list compared at the end must hold
    // nothing but the lines from the tap onwards.
    console.clear();
    ASSERT_TRUE(alert->tapAction(action("Verify")));
    // Waits for the framework's own work without running what is queued for the main queue. The
    // next two checks look into that gap: the answer has been given but not yet handled.
    ASSERT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds)) << "the framework has answered";
    EXPECT_FALSE(console.contains("String:"));
    EXPECT_FALSE(VerificationStatus::ssnVerified);

    pass(0.1);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Inside okay action", "String:Optional(\"200\") Error:nil"}));
    EXPECT_TRUE(VerificationStatus::ssnVerified);
}

TEST_F(AlertViewTest, DeclineSendsNothing) {
    // With a "200" ready to be given, a flag that stays false means that nothing was asked, not
    // that the answer was a refusal.
    corvane::CorvaneSDK::setConfirmationOverride(corvane::ConfirmationOverride::answering("200", std::nullopt));
    show("attestation-ssn", "your SSN");
    ASSERT_TRUE(alert->tapAction(action("Decline")));
    pass(1);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_FALSE(VerificationStatus::ssnVerified);
    EXPECT_FALSE(console.contains("Inside okay action"));
}

}  // namespace
