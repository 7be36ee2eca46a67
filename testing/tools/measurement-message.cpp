// measurement-message: one measurement message through its wrapper, for checking the
// codec against other encoders. What it reads, writes and answers is its help text (kHelp
// below), which --help prints.

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "measurement/wire/DAVPBAudience.h"
#include "measurement/wire/DAVPBAudienceLeafFilterResult.h"
#include "measurement/wire/DAVPBDynamicFilterResultTimestamp.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBEventConfig.h"
#include "measurement/wire/DAVPBEventFilter.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "measurement/wire/DAVPBFilter.h"
#include "measurement/wire/DAVPBMeasurementBatch.h"
#include "measurement/wire/DAVPBMeasurementBundle.h"
#include "measurement/wire/DAVPBMeasurementConfig.h"
#include "measurement/wire/DAVPBNumberFilter.h"
#include "measurement/wire/DAVPBPropertyFilter.h"
#include "measurement/wire/DAVPBResultData.h"
#include "measurement/wire/DAVPBSequenceFilterResultTimestamp.h"
#include "measurement/wire/DAVPBSetting.h"
#include "measurement/wire/DAVPBStringFilter.h"
#include "measurement/wire/DAVPBUserAttribute.h"
#include "platform/foundation/CommandLine.h"

namespace {

using Transcode = std::function<std::optional<foundation::Data>(const foundation::Data&)>;

// Pairs a wrapper's own message name with a function that decodes and encodes again. The key is
// asked of an instance made with no info, so the name the command line takes is the one messageID
// reports. The function captures nothing, as T is fixed in its body, which lets unrelated wrapper
// classes share the one Transcode type.
template <class T>
std::pair<const std::string, Transcode> entry() {
    return {T::initWithMessageInfo(nullptr)->messageID(), [](const foundation::Data& input) {
                // Bytes that do not decode give a null message and become an empty result, the
                // same as an encoding that fails, so main has one failure to test for.
                auto message = T::initWithBuffer(input);
                return message ? message->protoBuffer() : std::nullopt;
            }};
}

const std::map<std::string, Transcode>& messages() {
    // Made at the first call and never deleted, so no destructor runs for it at exit. The map
    // sorts by name, so the usage text lists the names in that order and not in the order of the
    // entries here.
    static const auto* table = new std::map<std::string, Transcode>{
        entry<DAVPBEvent>(),
        entry<DAVPBEventParam>(),
        entry<DAVPBUserAttribute>(),
        entry<DAVPBMeasurementBatch>(),
        entry<DAVPBMeasurementBundle>(),
        entry<DAVPBMeasurementConfig>(),
        entry<DAVPBSetting>(),
        entry<DAVPBEventConfig>(),
        entry<DAVPBAudience>(),
        entry<DAVPBEventFilter>(),
        entry<DAVPBPropertyFilter>(),
        entry<DAVPBFilter>(),
        entry<DAVPBStringFilter>(),
        entry<DAVPBNumberFilter>(),
        entry<DAVPBResultData>(),
        entry<DAVPBDynamicFilterResultTimestamp>(),
        entry<DAVPBSequenceFilterResultTimestamp>(),
        entry<DAVPBAudienceLeafFilterResult>(),
    };
    return *table;
}

constexpr const char kHelp[] = R"help(
Reads bytes on standard input, decodes them with that message's wrapper (MESSAGE is the
name messageID gives, such as "Event") and writes the wrapper's encoding to standard
output. Exit statuses: 0 written, 1 with nothing written when the bytes do not decode (the
codec's failure texts go to standard error), 2 for an unknown name or bad usage.)help";

std::string usage() {
    std::string text = "usage: measurement-message MESSAGE < BYTES\n       MESSAGE is one of:";
    for (const auto& [name, transcode] : messages()) text += " " + name;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> operands;
    foundation::CommandLine commandLine("measurement-message", usage(), kHelp);
    if (auto status = commandLine.operands(operands).parse(argc, argv)) return *status;
    if (operands.size() != 1) return commandLine.refuse("one MESSAGE wanted");
    // The name is looked up before standard input is read, so an unknown one is refused without
    // waiting for bytes.
    const auto message = messages().find(operands.front());
    if (message == messages().end()) return commandLine.refuse("unknown message " + operands.front());
    // The codec prints its failure texts on standard output: they go to standard error,
    // and only the encoding goes to the real standard output.
    std::fflush(stdout);
    // The copy must be taken before dup2 points descriptor 1 at standard error; afterwards the
    // real standard output could no longer be reached.
    const int output = dup(STDOUT_FILENO);
    if (output < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    // Stream buffer iterators take each byte as it is; formatted reading would skip bytes that
    // look like white space.
    const foundation::Data input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const std::optional<foundation::Data> encoded = message->second(input);
    std::fflush(stdout);
    if (!encoded) return 1;
    size_t written = 0;
    // A write may take fewer bytes than asked, to a pipe for instance: of 10 bytes with 4 taken,
    // the next turn writes 6 from offset 4. An empty encoding skips the loop and still ends with
    // 0.
    while (written < encoded->size()) {
        const ssize_t n = write(output, encoded->data() + written, encoded->size() - written);
        if (n <= 0) return 1;
        written += size_t(n);
    }
    return 0;
}
