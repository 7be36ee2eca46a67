/*
 * Works the settings tab through its fields and button actions and compares three places: the text
 * shown, the raw value in the user defaults, and what the URLConstants getters return. Stored
 * values are prepared before the tab is first shown, since the fields keep their text across tab
 * changes. The tests cover the defaults of a fresh installation, updating and restoring the server
 * addresses, resetting the agent data, and ending an edit by a tap.
 */
#include <gtest/gtest.h>

#include "app/UniversalConstants.h"
#include "app/tests/AppServersFixture.h"
#include "platform/uikit/UIGestureRecognizer.h"

namespace {

using foundation::Value;

class SettingsViewControllerTest : public AppServersFixture {
protected:
    // Reads the store directly, because a getter may put a default in place of an empty value and
    // so hide what was written.
    std::optional<Value> stored(std::string_view key) const { return URLConstants().userDefaults->objectForKey(key); }
    static std::string textOf(const std::shared_ptr<uikit::UITextField>& field) { return field->text().value_or(""); }
};

TEST_F(SettingsViewControllerTest, AFreshInstallationShowsTheDefaultsAndTheAgentDataReadOnly) {
    for (auto key : {URLConstants::CMURLKey, URLConstants::kernhausURLKey, URLConstants::TolvaURLKey}) {
        URLConstants().userDefaults->removeObjectForKey(key);  // the fixture stored the loopback servers
    }
    // The stored addresses have to be gone by now; removing them after the fields were filled
    // would leave the loopback servers on show.
    showTab(2);
    EXPECT_EQ(textOf(settings->tolvaBankURLTextField()), URLConstants::TolvaBankURL);
    EXPECT_EQ(textOf(settings->centralURLTextField()), URLConstants::apiURL);
    EXPECT_EQ(textOf(settings->CMURLTextField()), URLConstants::CMURL);
    EXPECT_EQ(textOf(settings->nameTextField()), "Bank Customer");
    EXPECT_EQ(textOf(settings->phoneNumberTextField()), "");
    EXPECT_FALSE(settings->nameTextField()->isEnabled());
    EXPECT_FALSE(settings->phoneNumberTextField()->isEnabled());
    // A disabled field refuses typed text, and insertText reports that by returning false.
    EXPECT_FALSE(settings->phoneNumberTextField()->insertText("1"));
    EXPECT_TRUE(console.contains("number:"));
    for (const auto& button :
         {settings->resetAgentButton(), settings->updateURLButton(), settings->resetDefaultsButton()}) {
        EXPECT_EQ(button->backgroundColor(), UniversalConstants::darkBlueColor());
    }
}

TEST_F(SettingsViewControllerTest, UpdateStoresTheThreeTextsVerbatimAndRestoreKeepsTheAgentData) {
    URLConstants().setUserMobileNumber("+15551234567");
    URLConstants().setCustomerName("Jane");
    URLConstants().setDeviceToken("00ff");
    showTab(2);
    // An empty text and one padded with spaces show that the update neither trims a value nor
    // swaps in a default.
    settings->CMURLTextField()->setText("");
    settings->centralURLTextField()->setText(" http://central.example/ ");
    // The bank field is left as shown and is stored again all the same.
    settings->updateURLAction(nullptr);
    EXPECT_EQ(stored("CMURL"), Value(""));
    EXPECT_EQ(stored("KernhausURL"), Value(" http://central.example/ "));
    EXPECT_EQ(stored("TolvaURL"), Value(servers.bankURL()));
    EXPECT_EQ(URLConstants().getCMURL(), "") << "an empty text is a value, not the default";

    // Typed text survives a change of tab; the fields are refilled only by the restore.
    settings->CMURLTextField()->setText("typed");
    showTab(0);
    showTab(2);
    EXPECT_EQ(textOf(settings->CMURLTextField()), "typed");

    // The restore refills the fields and also writes the defaults to the store, with no separate
    // update. The agent data set at the start stays as it was.
    settings->resetDefaultURLAction(nullptr);
    EXPECT_EQ(textOf(settings->CMURLTextField()), URLConstants::CMURL);
    EXPECT_EQ(textOf(settings->centralURLTextField()), URLConstants::apiURL);
    EXPECT_EQ(textOf(settings->tolvaBankURLTextField()), URLConstants::TolvaBankURL);
    EXPECT_EQ(stored("CMURL"), Value(URLConstants::CMURL));
    EXPECT_EQ(URLConstants().getUserMobileNumber(), "+15551234567");
    EXPECT_EQ(URLConstants().getCustomerName(), "Jane");
    EXPECT_EQ(URLConstants().getDeviceToken(), "00ff");
}

TEST_F(SettingsViewControllerTest, AgentResetWritesEmptyTextsAndTurnsTheAgentScreenInactive) {
    URLConstants().setUserMobileNumber("+15551234567");
    URLConstants().setCustomerName("Jane");
    URLConstants().setAgentUserName("agent");
    // The button is seen active first, so that its inactive state at the end can be put down to
    // the reset.
    showTab(1);
    EXPECT_TRUE(agent->outboundCallButton()->isUserInteractionEnabled());

    showTab(2);
    settings->resetAgentAction(nullptr);
    // The reset leaves the keys in place with empty texts instead of removing them. The key
    // spellings, "cusotmerName" included, have to match the stored ones letter for letter.
    for (const char* key : {"MobileNumber", "cusotmerName", "username"}) EXPECT_EQ(stored(key), Value("")) << key;
    EXPECT_EQ(stored("CMURL"), Value(servers.callManagerURL()));
    // The stored name is now empty, yet the field shows the default name, while the phone number
    // field has no such default.
    EXPECT_EQ(textOf(settings->nameTextField()), "Bank Customer");
    EXPECT_EQ(textOf(settings->phoneNumberTextField()), "");

    showTab(1);
    EXPECT_FALSE(agent->outboundCallButton()->isUserInteractionEnabled());
}

TEST_F(SettingsViewControllerTest, ATapOnTheScreenEndsEditing) {
    showTab(2);
    auto field = settings->CMURLTextField();
    // Typing makes the field first responder, which gives the tap something to end.
    ASSERT_TRUE(field->insertText("/"));
    EXPECT_TRUE(field->isFirstResponder());
    // The lookup takes the first recognizer on the view, so the tap recognizer has to stay ahead
    // of others added later.
    auto tap = std::dynamic_pointer_cast<uikit::UITapGestureRecognizer>(settings->view()->gestureRecognizers().at(0));
    ASSERT_TRUE(tap);
    tap->recognizeTap();
    EXPECT_FALSE(field->isFirstResponder());
}

}  // namespace
