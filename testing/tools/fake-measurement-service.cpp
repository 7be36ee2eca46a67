// fake-measurement-service: the measurement service on loopback (testing/FakeMeasurementService.h)
// as a program, for trying the measurement engine by hand with sdk-host. What it answers,
// prints and saves is its help text (kHelp below), which --help prints.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/CommandLine.h"
#include "platform/foundation/FileManager.h"
#include "testing/FakeMeasurementService.h"
#include "testing/FakeProgramLife.h"

namespace {

// Turns the options into standing replies and paths, claims the env file and save folder, then
// answers on loopback and prints one line per request until a signal stops it. The steps in main
// depend on their order: the observer is set before the service starts, and the address is
// announced after it, once there is a port to name. The observer and the announcement share one
// lock, so their lines can't mix.
constexpr const char kUsage[] =
    "usage: fake-measurement-service [--env-file FILE] [--save-dir DIR] [--config FILE [--last-modified TEXT]]\n"
    "                                [--config-status STATUS] [--upload-status STATUS]";

constexpr const char kHelp[] = R"help(
Listens on 127.0.0.1 with an ephemeral port. Configuration fetches get 200 with the bytes
of the --config FILE (an encoded MeasurementConfig) and "Last-Modified: TEXT" when given,
else --config-status (default 404); uploads get --upload-status (default 204). A STATUS
is a number or "drop" (the connection is closed without an answer).

Once it listens it writes to FILE (atomically) when asked, and then prints, the line
  VED_MEASUREMENT_URL=http://127.0.0.1:<port>
then one line per request:
  config <app ID> <name>=<value>... [if-modified-since <text>]
  upload <N> <bytes> bytes[ gzip][ saved to DIR/a-<N>.pb]
where N counts uploads from 1 and the bytes are the body as inflated; with --save-dir
each body is saved so that `protoc --decode` can read it. DIR must be a folder it can
write in.

One fake per env file and save folder: another live fake holding either makes it end at
once. SIGINT, SIGTERM and SIGHUP stop it; it then removes FILE. Exit statuses: 0 stopped
by a signal, 1 it could not start (the reason on standard error), 2 bad usage.)help";

// A status number or "drop"; nothing for anything else.
std::optional<vedtest::FakeReply> replyFor(const std::string& text) {
    if (text == "drop") return vedtest::FakeReply::droppedConnection();
    char* end = nullptr;
    const long status = std::strtol(text.c_str(), &end, 10);
    // Refuses text without digits, trailing characters ("204x" stops at the x) and numbers outside
    // 100 to 599. A number too long for a long comes back as the largest or smallest long and
    // fails the range test too, so the later cast to int loses nothing.
    if (end == text.c_str() || *end != '\0' || status < 100 || status > 599) return std::nullopt;
    return vedtest::FakeMeasurementService::statusReply(int(status));
}

}  // namespace

int main(int argc, char** argv) {
    std::string envFile, saveDir, configFile, lastModified;
    vedtest::FakeMeasurementService service;
    // Makes the handler for one status option. The handler runs during parse, after this outer
    // call has returned, so it keeps its own copy of `config`; false tells the parser that the
    // value is refused.
    auto standingReply = [&service](bool config) {
        return [&service, config](const std::string& value) {
            auto reply = replyFor(value);
            if (!reply) return false;
            if (config)
                service.setStandingConfigReply(*reply);
            else
                service.setStandingUploadReply(*reply);
            return true;
        };
    };
    foundation::CommandLine commandLine("fake-measurement-service", kUsage, kHelp);
    commandLine.text("--env-file", envFile)
        .text("--save-dir", saveDir)
        .text("--config", configFile)
        .text("--last-modified", lastModified)
        .option("--config-status", standingReply(true))
        .option("--upload-status", standingReply(false));
    // A status here ends the program before anything is claimed or started.
    if (auto status = commandLine.parse(argc, argv)) return *status;
    if (!lastModified.empty() && configFile.empty()) return commandLine.refuse("--last-modified needs --config");

    vedtest::FakeProgramLife life("fake-measurement-service", envFile);  // before the server's threads exist
    // Read once, so later edits of the file are not served. As this runs after parsing, the file
    // replaces a --config-status reply, in whatever order the two options were given.
    if (!configFile.empty()) {
        auto bytes = foundation::FileManager::contentsAtPath(configFile);
        if (!bytes) return life.fail("cannot read " + configFile);
        service.setStandingConfigReply(
            vedtest::FakeMeasurementService::configReply(std::string(bytes->begin(), bytes->end()), lastModified));
    }
    // Checked at start, so that a wrong folder is not found at the first upload.
    std::error_code error;
    // With the error_code overload a folder that can't be looked at counts as missing instead of
    // throwing.
    if (!saveDir.empty() && !std::filesystem::is_directory(saveDir, error)) return life.fail("no folder " + saveDir);
    if (!saveDir.empty() && ::access(saveDir.c_str(), W_OK) != 0) return life.fail("cannot write in " + saveDir);
    if (!life.claim(saveDir.empty() ? std::vector<std::string>{} : std::vector<std::string>{saveDir})) return 1;

    // Standard output takes one line at a time; the uploads are numbered under the same lock.
    struct {
        dispatch::Mutex mutex;
        // Raised before use, so the first upload is 1. A new run starts from 1 again, so its file
        // names repeat those of an earlier run in the same folder.
        int uploads GUARDED_BY(mutex) = 0;
    } output;
    // The lock is held through the save as well, so each line comes out whole and its number
    // matches its file. The captured locals must outlive the serving.
    service.setObserver([&](const vedtest::MeasurementRequest& request) {
        dispatch::MutexLock lock(output.mutex);
        if (request.kind == vedtest::MeasurementRequest::Kind::ConfigFetch) {
            std::cout << "config " << request.appID;
            for (const auto& [name, value] : request.query) std::cout << ' ' << name << '=' << value;
            if (request.ifModifiedSince) std::cout << " if-modified-since " << *request.ifModifiedSince;
            std::cout << std::endl;
            return;
        }
        const std::string& body = request.request.body;
        std::cout << "upload " << ++output.uploads << ' ' << body.size() << " bytes"
                  << (request.contentEncoding ? " " + *request.contentEncoding : "");
        // A third upload of 120 bytes saved to "out" prints "upload 3 120 bytes saved to
        // out/a-3.pb". A failed save only changes the end of the line; the number stays used.
        if (!saveDir.empty()) {
            const std::string path = saveDir + "/a-" + std::to_string(output.uploads) + ".pb";
            if (foundation::FileManager::writeAtomically(path, body))
                std::cout << " saved to " << path;
            else
                std::cout << " not saved";
        }
        std::cout << std::endl;
    });
    if (!service.start()) return life.fail("cannot listen on 127.0.0.1");
    {
        // A request that arrives right after the start waits in the observer for this lock, so the
        // address line is printed before any request line.
        dispatch::MutexLock lock(output.mutex);
        if (!life.announceReady("VED_MEASUREMENT_URL=" + service.baseURL() + "\n")) return 1;
    }
    life.waitForStop();
    // Stopped while `output` and the strings the observer refers to still exist.
    service.stop();
    return 0;
}
