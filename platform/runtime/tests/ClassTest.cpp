/*
 * Tests registered classes end to end: calling operations by selector, the errors for calls that
 * cannot be answered, scoped registration and protocol conformance. Each test builds its own
 * classes and registers them through ScopedClass, so nothing stays in the registry for the next
 * test. Local C++ types stand in for the classes' instances.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/Exception.h"
#include "platform/runtime/ClassRegistry.h"

namespace {

class Greeter : public runtime::Object {
public:
    std::string greeting = "hello";
};

// Walker does not derive from runtime::Object, so the protocol test for it has to cast across from
// the Object base to a sibling base, which dynamic_cast can do for a Dog.
class Walker {
public:
    virtual ~Walker() = default;
    virtual int steps() const = 0;
};

class Dog : public runtime::Object, public Walker {
public:
    int steps() const override { return 4; }
};

// Returns the reason of the exception that the action raises, after checking its name. If nothing
// is raised, the test is marked as failed and an empty string comes back; exceptions of other
// types pass through.
std::string reasonOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const foundation::Exception& exception) {
        EXPECT_STREQ(exception.name().c_str(), foundation::NSInvalidArgumentException);
        return exception.reason();
    }
    ADD_FAILURE() << "nothing was raised";
    return {};
}

TEST(Class, InvokesClassAndInstanceOperationsByName) {
    auto cls = runtime::Class::make<Greeter>("Greeter");
    cls->addClassMethod<std::string(const std::string&, int)>("repeat:times:", [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += text;
        return out;
    });
    cls->addInstanceMethod<Greeter, std::string(std::string)>(
        "greet:", [](Greeter& self, std::string name) { return self.greeting + " " + name; });
    runtime::ScopedClass scoped(cls);

    auto found = runtime::classNamed("Greeter");
    ASSERT_EQ(found, cls);
    EXPECT_TRUE(found->respondsTo("repeat:times:"));
    EXPECT_FALSE(found->respondsTo("greet:"));
    EXPECT_TRUE(found->instancesRespondTo("greet:"));
    // The extra parentheses keep the comma in the template argument list from splitting the
    // macro's arguments.
    EXPECT_EQ((found->invoke<std::string(const std::string&, int)>("repeat:times:", std::string("ab"), 3)), "ababab");

    auto greeter = std::make_shared<Greeter>();
    EXPECT_EQ(greeter->runtimeClass(), cls);
    EXPECT_TRUE(greeter->respondsTo("greet:"));
    EXPECT_EQ(runtime::invoke<std::string(std::string)>(*greeter, "greet:", std::string("you")), "hello you");
}

TEST(Class, MissingOperationOrWrongSignatureRaisesUnrecognizedSelector) {
    runtime::ScopedClass cls(runtime::Class::make<Greeter>("Greeter"));
    cls->addClassMethod<int(int)>("twice:", [](int v) { return 2 * v; });

    EXPECT_EQ(reasonOf([&] { cls->invoke<void()>("missing"); }),
              "+[Greeter missing]: unrecognized selector sent to class");
    // The operation was added as int(int); asking for long(long) is not converted but treated as a
    // missing selector.
    EXPECT_EQ(reasonOf([&] { cls->invoke<long(long)>("twice:", 1L); }),
              "+[Greeter twice:]: unrecognized selector sent to class");
    Greeter greeter;
    EXPECT_EQ(reasonOf([&] { runtime::invoke<void()>(greeter, "wave"); }),
              "-[Greeter wave]: unrecognized selector sent to instance");
    // No class is registered for Dog, so the message falls back to the object's description. That
    // holds an address which changes from run to run, hence the pattern.
    Dog unregistered;
    EXPECT_THAT(reasonOf([&] { runtime::invoke<void()>(unregistered, "wave"); }),
                testing::MatchesRegex("-\\[<.*Dog: 0x[0-9a-f]+> wave\\]: unrecognized selector sent to instance"));
}

TEST(Class, ScopedRegistrationDisappearsAndRestoresTheDisplacedClass) {
    auto original = runtime::Class::make<Greeter>("Greeter");
    runtime::ScopedClass outer(original);
    {
        runtime::ScopedClass inner(runtime::Class::make<Greeter>("Greeter"));
        EXPECT_EQ(runtime::classNamed("Greeter"), inner.get());
        // The inner class takes over the lookup by C++ type as well as the one by name, and both
        // must return to the original when the scope ends.
        EXPECT_EQ(runtime::classForType(typeid(Greeter)), inner.get());
        {
            // This class is built from a name alone, without an instance type.
            runtime::ScopedClass other(std::make_shared<runtime::Class>("VEDMessaging"));
            EXPECT_TRUE(runtime::classNamed("VEDMessaging"));
        }
        EXPECT_FALSE(runtime::classNamed("VEDMessaging"));
    }
    EXPECT_EQ(runtime::classNamed("Greeter"), original);
    EXPECT_EQ(runtime::classForType(typeid(Greeter)), original);
}

TEST(Protocol, ConformanceByTypeOrByDeclaration) {
    auto walking = runtime::Protocol::of<Walker>("Walker");
    runtime::Protocol named("Named");
    Dog dog;
    Greeter greeter;
    EXPECT_TRUE(dog.conformsTo(walking));
    EXPECT_FALSE(greeter.conformsTo(walking));
    // Nothing can adopt this protocol by type, and no class is registered for Greeter yet, so both
    // routes answer no.
    EXPECT_FALSE(greeter.conformsTo(named));

    runtime::ScopedClass cls(runtime::Class::make<Greeter>("Greeter"));
    // The declaration is made after registration and still counts, because the greeter's class is
    // looked up at the time of the question.
    cls->addProtocol("Named");
    EXPECT_TRUE(cls->conformsTo(named));
    EXPECT_TRUE(greeter.conformsTo(named));
    EXPECT_FALSE(greeter.conformsTo(walking));
}

}  // namespace
