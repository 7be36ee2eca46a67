#pragma once
// NANOMessageBase: what every message wrapper answers. A wrapper owns one record of
// its message kind and frees it when it is destroyed.
//
//   messageID             the message name, such as "LogEvent"
//   messageInfo           the wrapper's own record (not a copy; never free it); null
//                         only for a wrapper made without one
//   protoBuffer           the serialized message; nullopt when encoding fails or there
//                         is no record; an empty message gives empty bytes
//   initMessageInfoFn     the module's init function
//   deallocMessageFieldFn the module's free-field function
//   copyMessageInfoFn     the module's copy function
//   messageKind           the message's kind, by which the accessors check field
//                         indexes and the kind of sub-message values
//
// The initialisers (initWithMessageInfo, initWithBuffer) are static factories of each
// wrapper class (NANOMessageWrapper.h). Where an operation takes a message class (the
// element class of NANOGetArray, the class of NANOGetMessage), it takes the class's
// NANOMessageClass.
//
// Inside foundation::Value arrays (NANOGetArray, NANOSetArray) a message is an object
// reference of type NANOMessageBase: make it with NANOMessageValue and read it with
// NANOMessageFromValue.

#include <memory>
#include <optional>

#include "nano/NANOMessageKind.h"
#include "platform/foundation/Value.h"

class NANOMessageBase {
public:
    virtual ~NANOMessageBase() = default;

    virtual const char* messageID() const = 0;
    virtual NANOMessageInfo* messageInfo() const = 0;
    virtual std::optional<foundation::Data> protoBuffer() const = 0;
    virtual NANOInitMessageInfoFn initMessageInfoFn() const = 0;
    virtual NANODeallocMessageFieldFn deallocMessageFieldFn() const = 0;
    virtual NANOCopyMessageInfoFn copyMessageInfoFn() const = 0;
    virtual const NANOMessageKind& messageKind() const = 0;
};

// A wrapper class as an argument: its name (for log lines) and its initWithMessageInfo
// factory (a deep copy of a record of the class's own kind, else null).
struct NANOMessageClass {
    const char* name;
    std::shared_ptr<NANOMessageBase> (*initWithMessageInfo)(const NANOMessageInfo* info);
};

inline foundation::Value NANOMessageValue(std::shared_ptr<NANOMessageBase> message) {
    return foundation::Value::object(std::move(message));
}

inline std::shared_ptr<NANOMessageBase> NANOMessageFromValue(const foundation::Value& value) {
    return value.objectAs<NANOMessageBase>();
}
