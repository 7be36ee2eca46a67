#pragma once
// The layouts of the app's screens (what an interface file holds): each builds the
// screen's view tree, connects the controller's outlets and wires the controls to its
// actions. Controls carry their outlet name as accessibility identifier, which is how
// the terminal front end names them.

#include <memory>

#include "platform/uikit/UIView.h"

class SDKViewController;
class AgentViewController;
class SettingsViewController;

std::shared_ptr<uikit::UIView> buildCustomerScreen(SDKViewController& controller);
std::shared_ptr<uikit::UIView> buildAgentScreen(AgentViewController& controller);
std::shared_ptr<uikit::UIView> buildSettingsScreen(SettingsViewController& controller);
