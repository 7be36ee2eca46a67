// The test tools as a person or a script meets them: the same answers to --help and to a
// wrong option from each, env files that exist exactly while a fake runs, a prompt end on
// SIGTERM and SIGINT, ports that are never shared, and refusals at start.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/TemporaryFolder.h"

namespace vedtest {
namespace {

const fs::path kToolsDir = VED_TOOLS_DIR;

class ToolsTest : public ::testing::Test {
protected:
    const TemporaryFolder folder_{"tools"};
    const fs::path directory = folder_.path();

    struct Run {
        std::optional<int> status;
        std::string output, errors;
    };

    Run run(const std::string& tool, const std::vector<std::string>& arguments) {
        std::vector<std::string> command{(kToolsDir / tool).string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        Run result;
        {
            Program program(command, {{"VED_CONTAINER", (directory / "container").string()}}, "/dev/null",
                            directory / "out", directory / "err");
            result.status = program.waitForExit(kHangSeconds);
        }
        result.output = contentsOf(directory / "out");
        result.errors = contentsOf(directory / "err");
        return result;
    }
};

const char* const kToolNames[] = {"fake-http-server",    "fake-app-servers",  "fake-sdk-servers",        "sdk-host",
                                  "measurement-message", "measurement-probe", "fake-measurement-service"};

TEST_F(ToolsTest, HelpAndWrongOptionsAreAnsweredTheSameWayByEveryTool) {
    for (const char* tool : kToolNames) {
        SCOPED_TRACE(tool);
        const std::string usage = std::string("usage: ") + tool;
        Run help = run(tool, {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.output.rfind(usage, 0), 0u) << help.output;
        EXPECT_EQ(help.errors, "");

        Run wrong = run(tool, {"--bogus"});
        EXPECT_EQ(wrong.status, 2);
        EXPECT_EQ(wrong.output, "");
        EXPECT_EQ(wrong.errors.rfind(std::string(tool) + ": unknown option --bogus\n" + usage, 0), 0u) << wrong.errors;
    }
}

TEST_F(ToolsTest, BadValuesAndMissingOnesAreRefusedWithStatusTwo) {
    const struct {
        const char* tool;
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {"sdk-host", {"--bundle", "/tmp", "--seconds", "abc"}, "bad value for --seconds: \"abc\""},
        {"sdk-host", {"--bundle", "/tmp", "--measurement-url", ""}, "bad value for --measurement-url: \"\""},
        {"sdk-host", {"--bundle", "/tmp", "--checkin-url", "ftp://127.0.0.1/"}, "bad value for --checkin-url"},
        {"sdk-host", {"--bundle", "/tmp", "--mesaging"}, "unknown option --mesaging"},
        {"sdk-host", {"--bundle", "/tmp", "--virtual-clok"}, "unknown option --virtual-clok"},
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
    };
    for (const auto& [tool, arguments, says] : cases) {
        SCOPED_TRACE(std::string(tool) + " " + (arguments.empty() ? "" : arguments.back()));
        Run refused = run(tool, arguments);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.errors.find(says), std::string::npos) << refused.errors;
        EXPECT_NE(refused.errors.find("usage: "), std::string::npos) << refused.errors;
    }
}

TEST_F(ToolsTest, EnvFilesExistExactlyWhileTheFakeRunsAndEitherSignalEndsIt) {
    const struct {
        const char* tool;
        const char* lastLine;
        int signal;
    } cases[] = {
        {"fake-app-servers", "VED_PUSH_GATEWAY=", SIGTERM},
        {"fake-sdk-servers", "VED_TLS_CA_FILE=", SIGINT},
        {"fake-measurement-service", "VED_MEASUREMENT_URL=", SIGTERM},
        {"fake-measurement-service", "VED_MEASUREMENT_URL=", SIGINT},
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
        EXPECT_EQ(fake.signal(signal, kHangSeconds), 0) << contentsOf(directory / "err");
        EXPECT_FALSE(fs::exists(envFile));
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
    EXPECT_EQ(probe.output, "no file " + missing.string() + "\n");
    EXPECT_FALSE(fs::exists(missing));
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

// The README's measurement example, end to end: its own bundle folder, every endpoint from the fakes' env files,
// and the lines it promises, with none of the noise of a lookup beyond loopback or a bundle without a version.
TEST_F(ToolsTest, TheReadmeMeasurementExamplePrintsWhatTheReadmeSays) {
    const std::string readme = contentsOf(fs::path(__FILE__).parent_path() / ".." / ".." / "README.md");
    fs::create_directories(directory / "bundle");
    for (const char* plist : {"Info.plist", "VazuruService-Info.plist"}) {
        const std::string start = std::string("cat >/tmp/host-bundle/") + plist + " <<'EOF'\n";
        const size_t from = readme.find(start);
        ASSERT_NE(from, std::string::npos) << plist;
        const size_t body = from + start.size();
        std::ofstream(directory / "bundle" / plist) << readme.substr(body, readme.find("EOF\n", body) - body);
    }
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

    std::ofstream(directory / "host.in") << "event level_up score=3\nadvance 20\n";
    {
        Program host({(kToolsDir / "sdk-host").string(), "--bundle", (directory / "bundle").string(), "--measure",
                      "--virtual-clock"},
                     environment, directory / "host.in", directory / "host.out", directory / "host.err");
        ASSERT_EQ(host.waitForExit(kHangSeconds), 0) << contentsOf(directory / "host.err");
    }
    const std::string promised[] = {"config 1: 404", "upload 1: 204 bundles 2 events 4", "  bundle 1: _f",
                                    "  bundle 2: _s _e level_up"};
    std::string expected = "configured\nmeasurement set up\n";
    for (const std::string& line : promised) {
        EXPECT_NE(readme.find("`" + line + "`"), std::string::npos) << line;
        expected += line + "\n";
    }
    EXPECT_EQ(contentsOf(directory / "host.out"), expected + "done\n");
    EXPECT_TRUE(fs::exists(directory / "uploads" / "a-1.pb"));
    const std::string errors = contentsOf(directory / "host.err");
    for (const char* noise : {"Could not find current app version", "Error posting to Ledger",
                              "Failed to fetch default token", " error ["}) {
        EXPECT_EQ(errors.find(noise), std::string::npos) << noise << "\n" << errors;
    }
}

}  // namespace
}  // namespace vedtest
