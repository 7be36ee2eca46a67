#pragma once
// The upload messages the measurement foundation reaches by class name ("DAVPBEvent",
// "DAVPBEventParam", "DAVPBUserAttribute", each answering "messageClass"), registered for
// one test's length, and protoc's raw decoding of what they encode.

#include <cstdlib>
#include <fstream>
#include <string>

#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "measurement/wire/DAVPBUserAttribute.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassRegistry.h"
#include "testing/Program.h"

namespace vedtest::measurement {

template <class Message>
std::shared_ptr<runtime::Class> uploadMessageClass(const char* name) {
    std::shared_ptr<runtime::Class> cls = runtime::Class::make<Message>(name);
    cls->addClassMethod<const NANOMessageClass*()>("messageClass", [] { return &Message::messageClass(); });
    return cls;
}

struct ScopedUploadMessageClasses {
    runtime::ScopedClass event{uploadMessageClass<DAVPBEvent>("DAVPBEvent")};
    runtime::ScopedClass eventParam{uploadMessageClass<DAVPBEventParam>("DAVPBEventParam")};
    runtime::ScopedClass userAttribute{uploadMessageClass<DAVPBUserAttribute>("DAVPBUserAttribute")};
};

// `protoc --decode_raw` of the bytes: one "tag: value" line per field.
inline std::string decodedRaw(const foundation::Data& bytes, const std::string& scratchFolder) {
    const std::string input = scratchFolder + "/raw.bin", output = scratchFolder + "/raw.txt";
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::string command = std::string(PROTOC_EXECUTABLE) + " --decode_raw < " + input + " > " + output;
    if (std::system(command.c_str()) != 0) return "protoc failed";
    return contentsOf(output);
}

}  // namespace vedtest::measurement
