/*
 * Exercises looking up, replacing, adding and forwarding methods on runtime classes, and looking
 * up protocol methods. The class tests each build their own Classes, where Animal defines "greet:"
 * and Cat merely inherits it, then go through Cat and check which class or implementation answers.
 * Real Cat and Animal objects are sent the message to confirm that lookup and dispatch agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Exception.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/MethodReplacement.h"

namespace vedtest::runtime_methods {
namespace {

using Greet = std::string(std::string);

class Animal : public runtime::Object {};
class Cat : public Animal {};

// Members are destroyed in reverse order, so cat goes before animal, the class it names as its
// superclass.
struct Classes {
    runtime::ScopedClass animal{runtime::Class::make<Animal>("Animal")};
    runtime::ScopedClass cat{runtime::Class::make<Cat>("Cat")};
    Classes() {
        cat->setSuperclass(animal.get());
        animal->addInstanceMethod<Animal, Greet>("greet:", [](Animal&, std::string name) { return "hi " + name; });
    }
};

// True only for an exception with both the expected name and "unrecognized selector" in its
// reason. A different foundation exception, or none, gives false.
bool raisesUnrecognized(const std::function<void()>& action) {
    try {
        action();
    } catch (const foundation::Exception& exception) {
        return exception.name() == foundation::NSInvalidArgumentException &&
               exception.reason().find("unrecognized selector") != std::string::npos;
    }
    return false;
}

TEST(MethodReplacement, ReplacingAnInheritedMethodKeepsTheDisplacedOneCallable) {
    Classes classes;
    auto cat = std::make_shared<Cat>();
    auto method = runtime::class_getInstanceMethod(classes.cat.get(), "greet:");
    ASSERT_TRUE(method);
    EXPECT_EQ(method->owner, classes.animal.get()) << "an inherited method belongs to the class that defines it";
    EXPECT_EQ(classes.cat->superclassName(), "Animal");
    EXPECT_EQ(classes.animal->superclassName(), std::nullopt);

    std::vector<std::string> calls;
    // Declared ahead of the replacement because the lambda captures it by reference. It is still
    // empty while the lambda is built and is filled by the assignment before the first call; a
    // capture by value would keep the empty one.
    runtime::Implementation displaced;
    displaced = runtime::method_setImplementation(
        *method, runtime::makeImplementation<Greet>([&](runtime::Object& self, std::string name) {
            calls.push_back(name);
            return "<" + runtime::callImplementation<Greet>(displaced, self, "greet:", name) + ">";
        }));
    ASSERT_TRUE(displaced);
    // The replacement records "tom", the displaced implementation answers "hi tom", and the
    // replacement wraps that in angle brackets.
    EXPECT_EQ(runtime::invoke<Greet>(*cat, "greet:", std::string("tom")), "<hi tom>");
    EXPECT_EQ(calls, std::vector<std::string>{"tom"});

    // Putting the displaced one back answers the replacement, and calls no longer pass through it.
    auto replacement = runtime::method_setImplementation(*method, displaced);
    EXPECT_NE(replacement, displaced);
    EXPECT_EQ(runtime::class_getMethodImplementation(*classes.cat, "greet:"), displaced);
    EXPECT_EQ(runtime::invoke<Greet>(*cat, "greet:", std::string("tom")), "hi tom");
    // Still the single entry from the first call, so the second one did not reach the replacement.
    EXPECT_EQ(calls.size(), 1u);
}

TEST(MethodReplacement, AddingAMethodKeepsItsEncodingAndFailsWhereTheRuntimeRefuses) {
    Classes classes;
    auto imp = runtime::makeImplementation<Greet>([](runtime::Object&, std::string name) { return "meow " + name; });
    {
        // While this is in scope an addition answers false, and the lookup after it must still
        // find Animal's method.
        runtime::ScopedMethodAdditionFailure refuse;
        EXPECT_FALSE(runtime::class_addMethod(*classes.cat, "greet:", imp, "@@:@"));
        EXPECT_EQ(runtime::class_getInstanceMethod(classes.cat.get(), "greet:")->owner, classes.animal.get());
    }
    ASSERT_TRUE(runtime::class_addMethod(*classes.cat, "greet:", imp, "@@:@"))
        << "an inherited method may be overridden";
    // Looked up again after the addition: the same selector on Cat now leads to a method that Cat
    // owns.
    auto own = runtime::class_getInstanceMethod(classes.cat.get(), "greet:");
    EXPECT_EQ(own->owner, classes.cat.get());
    EXPECT_EQ(runtime::method_getTypeEncodingForTesting(*own), "@@:@");
    Cat cat;
    Animal animal;
    EXPECT_EQ(runtime::invoke<Greet>(cat, "greet:", std::string("tom")), "meow tom");
    // The override sits on Cat alone, so an Animal still gets the inherited behaviour's original
    // answer.
    EXPECT_EQ(runtime::invoke<Greet>(animal, "greet:", std::string("tom")), "hi tom");

    // Adding does not replace: this second implementation is turned down and the first one, imp,
    // stays in place.
    auto other = runtime::makeImplementation<Greet>([](runtime::Object&, std::string) { return std::string(); });
    EXPECT_FALSE(runtime::class_addMethod(*classes.cat, "greet:", other, "@@:@")) << "the class already has its own";
    EXPECT_EQ(runtime::class_getMethodImplementation(*classes.cat, "greet:"), imp);
}

TEST(MethodReplacement, AMissingSelectorGetsTheForwardingImplementationWhichRaises) {
    Classes classes;
    Cat cat;
    const auto& forwarding = runtime::forwardingImplementation();
    EXPECT_FALSE(runtime::class_getInstanceMethod(classes.cat.get(), "purr"));
    // A missing selector gives no method but does give an implementation, so a non-null
    // implementation does not prove that a class has the method.
    EXPECT_EQ(runtime::class_getMethodImplementation(*classes.cat, "purr"), forwarding);
    EXPECT_EQ(runtime::class_getMethodImplementation(*classes.animal, "purr"), forwarding);
    EXPECT_TRUE(raisesUnrecognized([&] { runtime::callImplementation<void()>(forwarding, cat, "purr"); }));

    // A method set to the forwarding implementation raises when sent, as a missing one does.
    auto greet = runtime::class_getInstanceMethod(classes.cat.get(), "greet:");
    // Found through Cat but owned by Animal, as Cat has no "greet:" of its own here.
    runtime::method_setImplementation(*greet, forwarding);
    EXPECT_TRUE(raisesUnrecognized([&] { runtime::invoke<Greet>(cat, "greet:", std::string("tom")); }));
}

TEST(MethodReplacement, ProtocolsDescribeTheirMethodsByKind) {
    runtime::Protocol delegate("Delegate");
    // Both flags are part of what identifies a description: "willShow:" is declared with false and
    // true, and the lookups below that flip either flag find nothing.
    delegate.declareMethod("willShow:", "v@:@", false, true).declareMethod("name", "@@:", true, true);
    auto optional = runtime::protocol_getMethodDescription(delegate, "willShow:", false, true);
    ASSERT_TRUE(optional);
    EXPECT_EQ(optional->selector, "willShow:");
    EXPECT_EQ(optional->types, "v@:@");
    EXPECT_FALSE(runtime::protocol_getMethodDescription(delegate, "willShow:", true, true));
    EXPECT_FALSE(runtime::protocol_getMethodDescription(delegate, "willShow:", false, false));
    EXPECT_FALSE(runtime::protocol_getMethodDescription(delegate, "other:", false, true));
    EXPECT_EQ(runtime::protocol_getMethodDescription(delegate, "name", true, true)->types, "@@:");
}

}  // namespace
}  // namespace vedtest::runtime_methods
