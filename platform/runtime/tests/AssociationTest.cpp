/*
 * Tests how long associated objects live, how typed reads behave, how types are named, and what
 * the list of loaded images holds. The lifetime tests watch a value through a weak pointer, which
 * shows when the host lets go of it. The naming test registers a class for a scope and checks the
 * name before, during and after it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/LoadedImages.h"
#include "platform/runtime/Object.h"

namespace vedtest::runtime_names {
// It sits in a named namespace because an unnamed one would show up in the demangled name that the
// tests compare.
struct NamedHost : runtime::Object {};
}  // namespace vedtest::runtime_names

namespace {

// Keys are told apart by address, so two constants with the same value are still different keys.
const char kKey = 0;
const char kOtherKey = 0;

TEST(AssociatedObjects, RetainedByTheHostAndReleasedWithIt) {
    std::weak_ptr<std::string> watched;
    {
        runtime::Object host;
        auto value = std::make_shared<std::string>("attached");
        watched = value;
        runtime::setAssociatedObject(host, &kKey, value);
        // With the local pointer gone, the host is the only owner, so the value being alive proves
        // that the host retains it.
        value.reset();
        ASSERT_FALSE(watched.expired());
        EXPECT_EQ(*runtime::associatedObject<std::string>(host, &kKey), "attached");
        EXPECT_EQ(runtime::associatedObject<int>(host, &kKey), nullptr);  // another type
        EXPECT_EQ(runtime::associatedObject<std::string>(host, &kOtherKey), nullptr);

        runtime::Object copy(host);  // a copy starts without associations
        EXPECT_EQ(runtime::associatedObject<std::string>(copy, &kKey), nullptr);
    }
    EXPECT_TRUE(watched.expired());
}

TEST(AssociatedObjects, ReplacingOrClearingReleasesTheOldValue) {
    runtime::Object host;
    auto first = std::make_shared<int>(1);
    std::weak_ptr<int> watched = first;
    // Moving the pointer in leaves no owner here; otherwise the weak pointer could not expire on
    // replacement.
    runtime::setAssociatedObject(host, &kKey, std::move(first));
    runtime::setAssociatedObject(host, &kKey, std::make_shared<int>(2));
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(*runtime::associatedObject<int>(host, &kKey), 2);
    runtime::setAssociatedObject(host, &kKey, std::shared_ptr<int>());
    EXPECT_EQ(runtime::associatedObject<int>(host, &kKey), nullptr);
}

TEST(AssociatedObjects, AReadOfAnotherTypeNamesTheTypeFound) {
    runtime::Object host;
    runtime::setAssociatedObject(host, &kKey, std::make_shared<vedtest::runtime_names::NamedHost>());
    std::string found = "untouched";
    EXPECT_EQ(runtime::associatedObject<std::string>(host, &kKey, &found), nullptr);
    EXPECT_EQ(found, "vedtest.runtime_names.NamedHost");
    found = "untouched";
    EXPECT_NE(runtime::associatedObject<vedtest::runtime_names::NamedHost>(host, &kKey, &found), nullptr);
    EXPECT_EQ(runtime::associatedObject<std::string>(host, &kOtherKey, &found), nullptr);
    EXPECT_EQ(found, "untouched");  // the right type, or nothing there
}

// A registered class names its instances; any other type goes by its C++ name, "::" as ".".
TEST(ClassNames, TheRegisteredNameElseTheTypeName) {
    vedtest::runtime_names::NamedHost object;
    EXPECT_EQ(runtime::className(object), "vedtest.runtime_names.NamedHost");
    // Only the prefix is checked, since the rest of the demangled name depends on the standard
    // library.
    EXPECT_EQ(runtime::classNameOfType(typeid(std::string)).rfind("std.", 0), 0u);
    {
        runtime::ScopedClass registered(runtime::Class::make<vedtest::runtime_names::NamedHost>("Module.Named"));
        EXPECT_EQ(runtime::className(object), "Module.Named");
    }
    EXPECT_EQ(runtime::className(object), "vedtest.runtime_names.NamedHost");
}

TEST(LoadedImages, ListsTheExecutableFirstThenSharedObjects) {
    auto images = runtime::loadedImages();
    ASSERT_GE(images.size(), 2u);
    char self[4096];
    // The length is passed on to the string below because readlink does not terminate the buffer.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(length, 0);
    EXPECT_EQ(images[0].path, std::string(self, size_t(length)));
    bool hasLibc = false;
    // A substring match is enough, as the directory and any suffix of the C library's path differ
    // between systems.
    for (const auto& image : images) hasLibc |= image.path.find("libc.so") != std::string::npos;
    EXPECT_TRUE(hasLibc);
}

}  // namespace
