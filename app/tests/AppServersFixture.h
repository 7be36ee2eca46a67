#pragma once
// A test with the app's three screens in a tab bar (customer, agent, settings; built by
// their interface layouts) on the key window, and the loopback app servers
// (vedtest::FakeAppServers) as the stored base URLs, so that a screen's requests go
// through the real request layer and arrive recorded at the right server.

#include <memory>
#include <string>

#include "app/Agent/AgentViewController.h"
#include "app/Characters.h"
#include "app/Console.h"
#include "app/Interface/ScreenLayouts.h"
#include "app/Network/EndPoint/URLConstants.h"
#include "app/SDK/SDKViewController.h"
#include "app/Settings/SettingsViewController.h"
#include "app/tests/ScreenFixture.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UITabBarController.h"
#include "testing/FakeAppServers.h"
#include "testing/Patience.h"

// A screen controller whose view comes from its layout, as the interface file makes it.
template <class Controller>
std::shared_ptr<Controller> screenWithLayout(std::shared_ptr<uikit::UIView> (*layout)(Controller&)) {
    auto controller = std::make_shared<Controller>();
    controller->setInterfaceBuilder(
        [layout](uikit::UIViewController& self) { return layout(static_cast<Controller&>(self)); });
    return controller;
}

class AppServersFixture : public ScreenFixture {
protected:
    vedtest::FakeAppServers servers;
    std::shared_ptr<uikit::UITabBarController> tabs;
    std::shared_ptr<SDKViewController> customer;
    std::shared_ptr<AgentViewController> agent;
    std::shared_ptr<SettingsViewController> settings;
    ConsoleCapture console;

    void SetUp() override {
        ScreenFixture::SetUp();
        ASSERT_TRUE(servers.start());
        URLConstants store;
        store.setCMURL(servers.callManagerURL());
        store.setKernhausURL(servers.centralServiceURL());
        store.setTolvaBankURL(servers.bankURL());
        customer = screenWithLayout<SDKViewController>(buildCustomerScreen);
        agent = screenWithLayout<AgentViewController>(buildAgentScreen);
        settings = screenWithLayout<SettingsViewController>(buildSettingsScreen);
        tabs = std::make_shared<uikit::UITabBarController>();
        tabs->setViewControllers({customer, agent, settings});
        window->setRootViewController(tabs);
    }

    void TearDown() override {
        servers.stop();
        dispatch::waitUntilQuiescent(vedtest::kHangSeconds);
        tabs.reset();
        customer.reset();
        agent.reset();
        settings.reset();
        ScreenFixture::TearDown();
    }

    // Shows the tab (the screen appears again when it is shown already).
    void showTab(size_t index) {
        if (tabs->selectedIndex() == index) tabs->setSelectedIndex(index == 0 ? 1 : 0);
        tabs->setSelectedIndex(index);
    }

    // Waits until the requests in flight are answered, then runs what they queued for
    // the main thread.
    void settled() {
        EXPECT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));
        settle();
    }

    std::shared_ptr<uikit::UIAlertController> openAlert() const {
        return std::dynamic_pointer_cast<uikit::UIAlertController>(tabs->presentedViewController());
    }

    static std::shared_ptr<uikit::UIAlertAction> actionTitled(const uikit::UIAlertController& alert,
                                                              const std::string& title) {
        for (const auto& action : alert.actions()) {
            if (action->title() == title) return action;
        }
        return nullptr;
    }

    // Types the text into the field one character at a time, as a keyboard does.
    static void typeInto(uikit::UITextField& field, const std::string& text) {
        for (const auto& character : charactersOf(text)) field.insertText(character);
    }

    std::vector<vedtest::FakeAppServers::Request> requestsTo(const std::string& path) const {
        std::vector<vedtest::FakeAppServers::Request> found;
        for (auto& request : servers.requests()) {
            if (request.path == path) found.push_back(request);
        }
        return found;
    }
};
