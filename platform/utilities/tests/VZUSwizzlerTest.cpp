/*
 * Builds a runtime class with one instance method and one class method, replaces both through
 * VZUSwizzler and calls the results. The implementation is fetched before the swap, so the
 * replacement can still call the displaced one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/utilities/VZUSwizzler.h"

namespace {

using utilities::VZUSwizzler;

struct Screen : runtime::Object {
    std::vector<std::string> calls;
};

TEST(VZUSwizzlerTest, ABlockReplacesAnOperationAndTheDisplacedOneStaysCallable) {
    auto cls = runtime::Class::make<Screen>("Screen");
    cls->addInstanceMethod<Screen, void(bool)>("viewDidAppear:", [](Screen& self, bool animated) {
        self.calls.push_back(animated ? "original animated" : "original");
    });
    cls->addClassMethod<int()>("count", [] { return 1; });

    using Function = runtime::Signature<void(bool)>::InstanceFunction;
    std::any current = VZUSwizzler::currentImplementationForClass(*cls, "viewDidAppear:", false);
    // The pointer form of any_cast gives null on a type mismatch, so this checks the stored
    // signature before the by-value cast below, which would throw.
    ASSERT_NE(std::any_cast<Function>(&current), nullptr);
    EXPECT_FALSE(VZUSwizzler::currentImplementationForClass(*cls, "viewDidDisappear:", false).has_value());
    EXPECT_FALSE(VZUSwizzler::currentImplementationForClass(*cls, "viewDidAppear:", true).has_value());

    VZUSwizzler::swizzleClass<void(bool)>(
        *cls, "viewDidAppear:", false,
        [original = std::any_cast<Function>(current)](runtime::Object& self, bool animated) {
            original(self, animated);
            dynamic_cast<Screen&>(self).calls.push_back("hook");
        });
    VZUSwizzler::swizzleClass<int()>(*cls, "count", true, [] { return 2; });

    Screen screen;
    // Fetched again because `current` still holds the displaced implementation.
    std::any replaced = VZUSwizzler::currentImplementationForClass(*cls, "viewDidAppear:", false);
    (*std::any_cast<Function>(&replaced))(screen, true);
    EXPECT_EQ(screen.calls, (std::vector<std::string>{"original animated", "hook"}));
    EXPECT_EQ(cls->invoke<int()>("count"), 2);
    // "count" exists only as a class method, so swizzling it as an instance method throws.
    EXPECT_THROW(VZUSwizzler::swizzleClass<int()>(*cls, "count", false, [] { return 3; }), foundation::Exception);
}

}  // namespace
