// The test tools as a person or a script meets them: the same answers to --help and to a
// wrong option from each, env files that exist exactly while a fake runs, a prompt end on
// SIGTERM and SIGINT, ports that are never shared, and refusals at start.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/TemporaryFolder.h"
#include "testing/tests/ToolsFixture.h"

namespace vedtest {
namespace {

using ToolsTest = ToolsFixture;

const char* const kToolNames[] = {"fake-http-server",    "fake-app-servers",  "fake-sdk-servers",        "sdk-host",
                                  "measurement-message", "measurement-probe", "fake-measurement-service"};

// Every tool and the app: the usage and then what the program does, prints and answers after --help (its exit
// statuses among it), and the version with the commit the build was made from after --version.
TEST_F(ToolsTest, HelpVersionAndWrongOptionsAreAnsweredTheSameWayByEveryProgram) {
    std::vector<std::pair<std::string, std::string>> programs{{"verification-app", VED_APP_PROGRAM}};
    for (const char* tool : kToolNames) programs.emplace_back(tool, tool);
    for (const auto& [name, path] : programs) {
        SCOPED_TRACE(name);
        const std::string usage = "usage: " + name;
        Run help = run(path, {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.output.rfind(usage, 0), 0u) << help.output;
        EXPECT_NE(help.output.find("Exit statuses: 0 "), std::string::npos) << help.output;
        EXPECT_EQ(help.errors, "");

        Run version = run(path, {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_TRUE(std::regex_match(version.output, std::regex(name + " [0-9]+\\.[0-9]+\\.[0-9]+ \\(commit "
                                                                       "([0-9a-f]{12}(-modified)?|unknown \\(no git "
                                                                       "history\\))\\)\n")))
            << version.output;

        Run wrong = run(path, {"--bogus"});
        EXPECT_EQ(wrong.status, 2);
        EXPECT_EQ(wrong.output, "");
        EXPECT_EQ(wrong.errors.rfind(name + ": unknown option --bogus\n" + usage, 0), 0u) << wrong.errors;
    }
    Run dev = run((kSourceDir / "dev").string(), {"--help"});
    EXPECT_EQ(dev.status, 0);
    for (const char* command : {"./dev run", "./dev build", "./dev test", "./dev bench", "./dev format"}) {
        EXPECT_NE(dev.output.find("\n  " + std::string(command) + " "), std::string::npos) << command << dev.output;
    }
}

TEST_F(ToolsTest, BadValuesAndMissingOnesAreRefusedWithStatusTwo) {
    const struct {
        const char* tool;
        std::vector<std::string> arguments;
        const char* says;
        std::map<std::string, std::string> environment = {};
    } cases[] = {
        {"sdk-host", {"--bundle", "/tmp", "--seconds", "abc"}, "bad value for --seconds: \"abc\""},
        {"sdk-host", {"--bundle", "/tmp", "--measurement-url", ""}, "bad value for --measurement-url: \"\""},
        {"sdk-host", {"--bundle", "/tmp", "--checkin-url", "ftp://127.0.0.1/"}, "bad value for --checkin-url"},
        {"sdk-host", {"--bundle", "/tmp", "--mesaging"}, "unknown option --mesaging"},
        {"sdk-host", {"--bundle", "/tmp", "--virtual-clok"}, "unknown option --virtual-clok"},
        {"sdk-host",
         {"--bundle", "/tmp", "--measure", "--kill-in-wipe-out", "wiped"},
         "bad value for --kill-in-wipe-out: \"wiped\""},
        {"sdk-host", {"--seconds", "1"}, "no bundle given"},
        {"sdk-host",
         {"--bundle", "/tmp", "--measure", "--clock-start", "1700000000"},
         "--clock-start goes with --virtual-clock"},
        {"fake-app-servers", {"--push-delay"}, "missing value after --push-delay"},
        {"fake-app-servers", {"--ports", "1,2,3"}, "bad value for --ports"},
        {"fake-measurement-service", {"--upload-status", "99"}, "bad value for --upload-status"},
        {"fake-sdk-servers", {"--hold-acks=yes"}, "--hold-acks takes no value"},
        {"fake-http-server", {"a.json", "b.json"}, "more than one routes file"},
        {"measurement-message", {"NoSuchMessage"}, "unknown message NoSuchMessage"},
        {"measurement-probe", {"store", "x.sql", "--rows", "-1"}, "bad value for --rows"},
        {"measurement-probe", {"frobnicate"}, "unknown mode frobnicate"},
        {"measurement-probe", {}, "no mode given"},
        // A folder the app cannot use as its bundle started an app with no screens, saying only that.
        {VED_APP_PROGRAM,
         {"--bundle", "/nonexistent"},
         "cannot use the bundle /nonexistent: /nonexistent does not exist"},
        {VED_APP_PROGRAM, {"--bundle", "/tmp"}, "cannot use the bundle /tmp: /tmp/Info.plist is missing"},
        // The variable that names the bundle as --bundle does was not looked at: the app started without screens.
        {VED_APP_PROGRAM,
         {},
         "cannot use the bundle /nonexistent (VED_BUNDLE): /nonexistent does not exist",
         {{"VED_BUNDLE", "/nonexistent"}}},
        {VED_APP_PROGRAM,
         {"--bundle", "/tmp"},
         "cannot use the bundle /tmp: /tmp/Info.plist is missing",
         {{"VED_BUNDLE", "/nonexistent"}}},
    };
    for (const auto& [tool, arguments, says, environment] : cases) {
        SCOPED_TRACE(std::string(tool) + (arguments.empty() ? "" : " " + arguments.back()) +
                     (environment.empty() ? "" : " with VED_BUNDLE"));
        Run refused = run(tool, arguments, environment);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.errors.find(says), std::string::npos) << refused.errors;
        EXPECT_NE(refused.errors.find("usage: "), std::string::npos) << refused.errors;
    }
}

// A closed terminal (SIGHUP) ends a fake as SIGTERM and SIGINT do: what it made goes, the private keys of the
// certificates fake-sdk-servers made among it.
TEST_F(ToolsTest, EnvFilesExistExactlyWhileTheFakeRunsAndEachStopSignalEndsIt) {
    const struct {
        const char* tool;
        const char* lastLine;
        int signal;
    } cases[] = {
        {"fake-app-servers", "VED_PUSH_GATEWAY=", SIGTERM},
        {"fake-app-servers", "VED_PUSH_GATEWAY=", SIGHUP},
        {"fake-sdk-servers", "VED_TLS_CA_FILE=", SIGINT},
        {"fake-sdk-servers", "VED_TLS_CA_FILE=", SIGHUP},
        {"fake-measurement-service", "VED_MEASUREMENT_URL=", SIGTERM},
        {"fake-measurement-service", "VED_MEASUREMENT_URL=", SIGINT},
        {"fake-measurement-service", "VED_MEASUREMENT_URL=", SIGHUP},
    };
    for (const auto& [tool, lastLine, signal] : cases) {
        SCOPED_TRACE(std::string(tool) + " " + strsignal(signal));
        const fs::path envFile = directory / "fake.env";
        std::ofstream(envFile) << "VED_MEASUREMENT_URL=http://127.0.0.1:9\n";  // left by an earlier run
        std::ofstream(directory / "fake.in");                                  // an empty input, which ends at once
        Program fake({(kToolsDir / tool).string(), "--env-file", envFile.string()}, {}, directory / "fake.in",
                     directory / "out", directory / "err");
        ASSERT_TRUE(waitForText(directory / "out", lastLine, kHangSeconds)) << contentsOf(directory / "err");
        // What it printed as ready was in the file first, all of it.
        const std::string printed = contentsOf(directory / "out");
        const std::string environment = printed.substr(0, printed.find('\n', printed.find(lastLine)) + 1);
        EXPECT_EQ(contentsOf(envFile), environment);
        const fs::path certificates = fs::path(environmentOf({envFile})["VED_TLS_CA_FILE"]).parent_path();
        EXPECT_EQ(fake.signal(signal, kHangSeconds), 0) << contentsOf(directory / "err");
        EXPECT_FALSE(fs::exists(envFile));
        EXPECT_FALSE(fs::exists(envFile.string() + ".lock"));
        if (!certificates.empty()) {
            EXPECT_FALSE(fs::exists(certificates)) << certificates;
        }
    }
}

// `./dev run` stopped by a signal stopped its servers and removed their folder, the app's container among it, but
// left the app running. Here it runs a stand-in app and stand-in servers (and a stand-in cmake: nothing is built),
// which tell their pids.
TEST_F(ToolsTest, DevRunStoppedByASignalStopsEverythingItStarted) {
    const fs::path clone = directory / "clone", bin = directory / "bin";
    for (const fs::path& folder : {clone / "build/app", clone / "build/testing/tools", bin})
        fs::create_directories(folder);
    fs::copy_file(kSourceDir / "dev", clone / "dev");
    std::ofstream(clone / "build/CMakeCache.txt");
    const std::pair<fs::path, std::string> stubs[] = {
        {bin / "cmake", "exit 0\n"},
        {clone / "build/testing/tools/fake-app-servers",
         "echo $$ >\"$STUBS/servers.pid\"\nprintf 'CMURL=http://127.0.0.1:9\\nKernhausURL=http://127.0.0.1:9\\n"
         "TolvaURL=http://127.0.0.1:9\\nVED_PUSH_GATEWAY=127.0.0.1:9\\n' >\"$2\"\nexec sleep 3600\n"},
        {clone / "build/app/verification-app", "echo $$ >\"$STUBS/app.pid\"\nexec sleep 3600\n"},
    };
    for (const auto& [path, body] : stubs) {
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
    }
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(directory / "app.pid");
        Program dev({(clone / "dev").string(), "run", "--fresh"}, {{"PATH", path}, {"STUBS", directory.string()}},
                    "/dev/null", directory / "dev.out", directory / "dev.err");
        ASSERT_TRUE(waitUntil([&] { return !contentsOf(directory / "app.pid").empty(); }))
            << contentsOf(directory / "dev.err");
        const pid_t app = std::stoi(contentsOf(directory / "app.pid"));
        const pid_t servers = std::stoi(contentsOf(directory / "servers.pid"));
        EXPECT_EQ(dev.signal(signal), 128 + signal) << contentsOf(directory / "dev.err");
        EXPECT_NE(::kill(app, 0), 0) << "the app still runs";
        EXPECT_NE(::kill(servers, 0), 0) << "the servers still run";
    }
}

TEST_F(ToolsTest, APortAnotherFakeListensOnEndsTheSecondAtOnceWithThePortAndReason) {
    const fs::path envFile = directory / "first.env";
    Program first({(kToolsDir / "fake-app-servers").string(), "--env-file", envFile.string()}, {}, "/dev/null",
                  directory / "first.out", directory / "first.err");
    ASSERT_TRUE(waitForText(directory / "first.out", "VED_PUSH_GATEWAY=", kHangSeconds))
        << contentsOf(directory / "first.err");
    // The port closing a NAME=...:<port> line of the env file.
    auto portOf = [environment = contentsOf(envFile)](const std::string& name) {
        const size_t end = environment.find('\n', environment.find(name + "="));
        const size_t colon = environment.rfind(':', end);
        return environment.substr(colon + 1, end - colon - 1);
    };
    const std::string bank = portOf("TolvaURL"), gateway = portOf("VED_PUSH_GATEWAY");
    const std::pair<std::string, std::string> cases[] = {{"0,0," + bank + ",0", bank}, {"0,0,0," + gateway, gateway}};
    for (const auto& [ports, taken] : cases) {
        SCOPED_TRACE(ports);
        Run second = run("fake-app-servers", {"--ports", ports});
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.output, "");
        EXPECT_NE(
            second.errors.find("fake-app-servers: cannot listen on 127.0.0.1:" + taken + ": Address already in use"),
            std::string::npos)
            << second.errors;
    }
}

TEST_F(ToolsTest, WhatCannotWorkIsRefusedAtStartAndAReadingProbeMakesNoFile) {
    Run service = run("fake-measurement-service", {"--save-dir", "/nonexistent/dir"});
    EXPECT_EQ(service.status, 1);
    EXPECT_EQ(service.output, "");
    EXPECT_NE(service.errors.find("no folder /nonexistent/dir"), std::string::npos) << service.errors;

    const fs::path missing = directory / "missing.sql";
    Run probe = run("measurement-probe", {"store", missing.string()});
    EXPECT_EQ(probe.status, 1);
    EXPECT_EQ(probe.output, "");
    EXPECT_NE(probe.errors.find("measurement-probe: " + missing.string() + ": no such file\n"), std::string::npos)
        << probe.errors;
    EXPECT_FALSE(fs::exists(missing));
}

// The probe's modes that change a container never fall back on the per-user default one, which the app and
// sdk-host share; a step that fails says so in one line on standard error, as a usage error does.
TEST_F(ToolsTest, TheProbeChangesOnlyAContainerItIsGivenAndTellsAFailureInOneLine) {
    const std::vector<std::string> unnamed[] = {
        {"open"}, {"reset"}, {"store-config", "config.pb"}, {"add-events", "1"}, {"fail-upload", "1"}};
    for (const auto& arguments : unnamed) {
        SCOPED_TRACE(arguments.front());
        Run refused = run("measurement-probe", arguments, {{"VED_CONTAINER", ""}});
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.errors.find(" works on a container: name it (--container DIR or VED_CONTAINER)"),
                  std::string::npos)
            << refused.errors;
    }
    const fs::path named = directory / "named";
    Run opened = run("measurement-probe", {"open", "--container", named.string()}, {{"VED_CONTAINER", ""}});
    EXPECT_EQ(opened.status, 0) << opened.errors;
    EXPECT_TRUE(fs::exists(named / "Library"));

    std::ofstream(directory / "garbage.pb") << "not a configuration";
    Run failed = run("measurement-probe", {"store-config", (directory / "garbage.pb").string()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.output, "");
    const std::string line =
        "measurement-probe: " + (directory / "garbage.pb").string() + ": not a measurement configuration\n";
    EXPECT_NE(failed.errors.find(line), std::string::npos) << failed.errors;
    Run unreadable = run("measurement-probe", {"store-config", (directory / "missing.pb").string()});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.output, "");
    EXPECT_NE(unreadable.errors.find("measurement-probe: read " + (directory / "missing.pb").string() + ": "),
              std::string::npos)
        << unreadable.errors;
    EXPECT_EQ(unreadable.errors.find("UserInfo="), std::string::npos) << "no error object\n" << unreadable.errors;
}

TEST_F(ToolsTest, ABenchmarkProgramWritesPlainTextIntoAPipeOrFile) {
    {
        Program bench({VED_BENCH_PROGRAM, "--benchmark_min_time=0.001"}, {}, "/dev/null", directory / "bench.out",
                      directory / "bench.err");
        ASSERT_TRUE(bench.waitForExit(kHangSeconds).has_value());
    }
    const std::string output = contentsOf(directory / "bench.out");
    EXPECT_NE(output.find("\nratio "), std::string::npos) << output << contentsOf(directory / "bench.err");
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
}

// The README's measurement example, end to end: its own bundle folder and input, every endpoint from the fakes' env
// files, and the lines it promises, with none of the noise of a lookup beyond loopback or a bundle without a version.
TEST_F(ToolsTest, TheReadmeMeasurementExamplePrintsWhatTheReadmeSays) {
    const std::string readme = contentsOf(fs::path(__FILE__).parent_path() / ".." / ".." / "README.md");
    const fs::path bundle = readmeBundle();
    // The host's input as the README's block pipes it: the text of its printf, whose \n end the lines.
    const std::string opening = "printf '", closing = "' |\n    VED_CONTAINER=/tmp/try-measure ";
    const size_t from = readme.find(opening, readme.find("### App measurement\n")) + opening.size();
    const size_t to = readme.find(closing, from);
    ASSERT_NE(to, std::string::npos);
    std::ofstream(directory / "host.in") << std::regex_replace(readme.substr(from, to - from), std::regex("\\\\n"),
                                                               "\n");
    fs::create_directories(directory / "uploads");
    std::ofstream(directory / "empty");
    Program sdkServers({(kToolsDir / "fake-sdk-servers").string(), "--env-file", (directory / "sdk.env").string()}, {},
                       directory / "empty", directory / "sdk.out", directory / "sdk.err");
    Program service({(kToolsDir / "fake-measurement-service").string(), "--env-file",
                     (directory / "measurement.env").string(), "--save-dir", (directory / "uploads").string()},
                    {}, directory / "empty", directory / "service.out", directory / "service.err");
    ASSERT_TRUE(waitForText(directory / "sdk.out", "VED_TLS_CA_FILE=", kHangSeconds))
        << contentsOf(directory / "sdk.err");
    ASSERT_TRUE(waitForText(directory / "service.out", "VED_MEASUREMENT_URL=", kHangSeconds))
        << contentsOf(directory / "service.err");
    std::map<std::string, std::string> environment{{"VED_CONTAINER", (directory / "container").string()}};
    std::istringstream lines(contentsOf(directory / "sdk.env") + contentsOf(directory / "measurement.env"));
    for (std::string line; std::getline(lines, line);) {
        environment[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    ASSERT_EQ(environment.size(), 8u);

    {
        Program host({(kToolsDir / "sdk-host").string(), "--bundle", bundle.string(), "--measure", "--virtual-clock",
                      "--hang-seconds", std::to_string(kHangSeconds)},
                     environment, directory / "host.in", directory / "host.out", directory / "host.err");
        ASSERT_EQ(host.waitForExit(kHangSeconds), 0) << contentsOf(directory / "host.err");
    }
    // The first open in a bundle of its own, the session start, the engagement and the five events in the next, the
    // error event for the refused name in the last.
    const std::string promised[] = {"config 1: 404", "upload 1: 204 bundles 3 events 9"};
    std::string expected = "configured\nmeasurement set up\n";
    for (const std::string& line : promised) {
        EXPECT_NE(readme.find("`" + line + "`"), std::string::npos) << line;
        expected += line + "\n";
    }
    expected += "  bundle 1: _f\n  bundle 2: _s _e level_up level_up level_up level_up level_up\n  bundle 3: _err\n";
    EXPECT_EQ(contentsOf(directory / "host.out"), expected + "done\n");
    EXPECT_TRUE(fs::exists(directory / "uploads" / "a-1.pb"));
    const std::string errors = contentsOf(directory / "host.err");
    for (const char* noise :
         {"Could not find current app version", "Error posting to Ledger", "Failed to fetch default token"}) {
        EXPECT_EQ(errors.find(noise), std::string::npos) << noise << "\n" << errors;
    }
    // The one error line is the refusal of the name the example gets wrong on purpose.
    std::istringstream errorLines(errors);
    for (std::string line; std::getline(errorLines, line);) {
        if (line.find(" error [") == std::string::npos) continue;
        EXPECT_NE(line.find("[I-ZUD013003] Event name must start with a letter: 1bad"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace vedtest
