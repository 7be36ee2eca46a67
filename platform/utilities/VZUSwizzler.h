#pragma once
// VZUSwizzler: replaces a named operation of a runtime class with a block, over the
// runtime registry (runtime::Class).
//
// - currentImplementationForClass: the operation's implementation as the class holds it
//   now (empty when it has none): a Signature<Sig>::InstanceFunction for an instance
//   operation, a Signature<Sig>::ClassFunction for a class operation. Whoever replaces an
//   operation keeps it to call the displaced implementation.
// - swizzleClass: from then on every call of the operation runs the block, which takes the
//   receiver (instance operations) and the call's arguments. The block must have the
//   operation's signature, or callers invoking it with that signature raise as for a
//   missing operation; a block with a receiver for a class operation, or without one for
//   an instance operation, raises NSInvalidArgumentException.
// Safe from any thread (the registry locks each class).

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/foundation/Exception.h"
#include "platform/runtime/Class.h"

namespace utilities {

class VZUSwizzler {
public:
    static std::any currentImplementationForClass(const runtime::Class& cls, std::string_view selector,
                                                  bool isClassSelector) {
        return isClassSelector ? cls.classMethod(selector) : cls.instanceMethod(selector);
    }

    // Sig is the operation's signature without the receiver; an instance block takes
    // runtime::Object& first.
    template <class Sig, class Block>
    static void swizzleClass(runtime::Class& cls, const std::string& selector, bool isClassSelector, Block&& block) {
        if constexpr (TakesReceiver<Sig>::template value<Block>) {
            if (!isClassSelector) {
                cls.addInstanceMethod<runtime::Object, Sig>(selector, std::forward<Block>(block));
                return;
            }
        } else {
            if (isClassSelector) {
                cls.addClassMethod<Sig>(selector, std::forward<Block>(block));
                return;
            }
        }
        throw foundation::Exception(foundation::NSInvalidArgumentException,
                                    "The block does not fit the operation " + selector + " of " + cls.name());
    }

private:
    template <class Sig>
    struct TakesReceiver;
    template <class R, class... Args>
    struct TakesReceiver<R(Args...)> {
        template <class Block>
        static constexpr bool value = std::is_invocable_r_v<R, Block, runtime::Object&, Args...>;
    };
};

}  // namespace utilities
