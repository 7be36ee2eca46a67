#pragma once
// DAVScreen: one screen the user looked at (name and class as the app or the view
// controller gave them, and the instance ID that tells two showings apart), and the
// screen parameters events carry for it. The screen-view reporter makes screens; the
// session reporter attaches the parameters of the screen being left to "_e".
//
// Screens are immutable once made, apart from the manual mark, which the screen-view
// reporter sets before it shares the screen; any thread may read one after that.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class DAVScreen {
public:
    DAVScreen(std::optional<std::string> name, std::optional<std::string> className, int64_t instanceID)
        : name_(std::move(name)), className_(std::move(className)), instanceID_(instanceID) {}

    const std::optional<std::string>& name() const { return name_; }
    const std::optional<std::string>& className() const { return className_; }
    int64_t instanceID() const { return instanceID_; }
    // YES for a screen the app named by hand.
    bool isManuallySet() const { return manuallySet_; }
    void setManuallySet(bool manuallySet) { manuallySet_ = manuallySet; }
    // The same name, class and ID; the manual mark is not copied.
    std::shared_ptr<DAVScreen> copy() const { return std::make_shared<DAVScreen>(name_, className_, instanceID_); }

private:
    const std::optional<std::string> name_;
    const std::optional<std::string> className_;
    const int64_t instanceID_;
    bool manuallySet_ = false;
};

// The parameters of an event about the screen: "_si" (the instance ID) always; "_sc" (the
// class) when it is a valid screen value, and then "_sn" (the name) when one is given and
// valid (an invalid name is left out silently). A missing or empty class logs 31014 and an
// invalid one 31015 with the failure code; either gives "_si" alone. Values are DAVValue
// objects (DAVValueObject). Any thread.
foundation::Dictionary DAVScreenParameters(const DAVScreen& screen);
