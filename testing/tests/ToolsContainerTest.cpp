// One owner at a time: an app container belongs to one app, sdk-host or measurement-probe, an env file and a
// folder to one fake. A second one ends at once and says who holds it, instead of sharing live state, losing
// events to "database is locked" or removing the first's files.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "testing/ProgramIO.h"
#include "testing/UnreachableEndpoints.h"
#include "testing/tests/ToolsFixture.h"

namespace vedtest {
namespace {

using ToolsContainerTest = ToolsFixture;

// The first host is held open by a pipe that nobody has written to yet, so it still owns the
// container while three other programs try it in turn. The test then lets it finish and checks
// that it was undisturbed and that the container is free again.
TEST_F(ToolsContainerTest, ASecondProcessOnAContainerEndsAtOnceWithStatusFive) {
    const fs::path container = directory / "shared";
    auto environment = unreachableEndpoints();
    environment["VED_CONTAINER"] = container.string();
    const std::string bundle = readmeBundle().string();
    InputPipe input(directory / "first.in");
    Program first({(kToolsDir / "sdk-host").string(), "--bundle", bundle, "--measure", "--virtual-clock",
                   "--hang-seconds", std::to_string(kHangSeconds)},
                  environment, input.path(), directory / "first.out", directory / "first.err");
    // The others may start only after this line has been printed. Started earlier, one of them
    // could take the container first, and the first host would be the one refused.
    ASSERT_TRUE(waitForText(directory / "first.out", "measurement set up", kHangSeconds))
        << contentsOf(directory / "first.err");

    // The container reaches the programs by two routes: sdk-host finds it in VED_CONTAINER, while
    // the other two are given it as --container.
    const struct {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
    } seconds[] = {
        {"sdk-host", "sdk-host", {"--bundle", bundle, "--measure", "--virtual-clock"}},
        {"measurement-probe", "measurement-probe", {"open", "--container", container.string()}},
        {"verification-app", VED_APP_PROGRAM, {"--container", container.string()}},
    };
    for (const auto& [name, program, arguments] : seconds) {
        SCOPED_TRACE(name);
        // run() adds its own VED_CONTAINER with emplace, which leaves an existing entry alone, so
        // the shared container set above stays in force.
        Run second = run(program, arguments, environment);
        EXPECT_EQ(second.status, 5) << second.output;
        EXPECT_NE(second.errors.find(std::string(name) + ": container "), std::string::npos) << second.errors;
        EXPECT_NE(second.errors.find(" is in use by process "), std::string::npos) << second.errors;
    }

    // The first host must still take a command after the three refusals. Closing the pipe then
    // ends its input, which lets it exit.
    ASSERT_TRUE(input.writeLine("events 3 level_up"));
    input.close();
    EXPECT_EQ(first.waitForExit(kHangSeconds), 0) << contentsOf(directory / "first.err");
    // The whole output is compared, so any extra line that the refused programs caused in the
    // first host would fail here.
    EXPECT_EQ(contentsOf(directory / "first.out"), "configured\nmeasurement set up\ndone\n");
    Run after = run("measurement-probe", {"open", "--container", container.string()});
    EXPECT_EQ(after.status, 0) << "free once the first has ended\n" << after.errors;
}

// A container that no process could use was reported with status 5, which means that another process holds it.
TEST_F(ToolsContainerTest, AContainerNoProcessCanUseEndsEachProgramWithStatusSix) {
    // Three containers are spoiled at different depths: the container path is itself a file, its
    // Library is a file, or its container.lock is a folder where a lock file belongs.
    std::ofstream(directory / "a-file") << "not a folder\n";
    fs::create_directories(directory / "library-a-file");
    std::ofstream(directory / "library-a-file" / "Library") << "not a folder\n";
    fs::create_directories(directory / "lock-a-folder" / "Library" / "container.lock");
    const std::string bundle = readmeBundle().string();
    for (const char* name : {"a-file", "library-a-file", "lock-a-folder"}) {
        const std::string container = (directory / name).string();
        auto environment = unreachableEndpoints();
        environment["VED_CONTAINER"] = container;
        const struct {
            const char* name;
            std::string program;
            std::vector<std::string> arguments;
        } programs[] = {
            {"sdk-host", "sdk-host", {"--bundle", bundle, "--measure", "--virtual-clock"}},
            {"measurement-probe", "measurement-probe", {"open", "--container", container}},
            {"verification-app", VED_APP_PROGRAM, {"--container", container}},
        };
        // `program` is the name expected in the message and `path` is what gets run; they are kept
        // apart because the app is started through VED_APP_PROGRAM.
        for (const auto& [program, path, arguments] : programs) {
            SCOPED_TRACE(std::string(program) + " " + name);
            Run refused = run(path, arguments, environment);
            EXPECT_EQ(refused.status, 6) << refused.output << refused.errors;
            EXPECT_NE(refused.errors.find(std::string(program) + ": cannot use the container: " + container),
                      std::string::npos)
                << refused.errors;
            // Status 6 must not read like status 5: nobody holds these containers, so waiting for
            // another process to end would not help.
            EXPECT_EQ(refused.errors.find("in use"), std::string::npos) << refused.errors;
        }
    }
}

TEST_F(ToolsContainerTest, AFakeRefusesAnEnvFileOrFolderAnotherLiveFakeHolds) {
    const fs::path envFile = directory / "first.env", uploads = directory / "uploads", other = directory / "other";
    fs::create_directories(uploads);
    fs::create_directories(other);
    Program first({(kToolsDir / "fake-measurement-service").string(), "--env-file", envFile.string(), "--save-dir",
                   uploads.string()},
                  {}, "/dev/null", directory / "first.out", directory / "first.err");
    // The env file is read just below, so the fake must have announced itself first; an early read
    // could keep an empty or partial text for the later comparisons.
    ASSERT_TRUE(waitForText(directory / "first.out", "VED_MEASUREMENT_URL=", kHangSeconds))
        << contentsOf(directory / "first.err");
    const std::string announced = contentsOf(envFile);

    // The first two cases share one thing each, the env file and then the folder, so each refusal
    // has a single cause. The last two show that the env file is also held against the other kinds
    // of fake.
    const struct {
        const char* tool;
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {"fake-measurement-service",
         {"--env-file", envFile.string(), "--save-dir", other.string()},
         envFile.string() + " is in use by process "},
        {"fake-measurement-service",
         {"--env-file", (directory / "second.env").string(), "--save-dir", uploads.string()},
         uploads.string() + " is in use by another fake"},
        {"fake-sdk-servers", {"--env-file", envFile.string()}, envFile.string() + " is in use by process "},
        {"fake-app-servers", {"--env-file", envFile.string()}, envFile.string() + " is in use by process "},
    };
    for (const auto& [tool, arguments, says] : cases) {
        SCOPED_TRACE(std::string(tool) + " " + arguments.back());
        Run second = run(tool, arguments);
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.output, "");
        EXPECT_NE(second.errors.find(std::string(tool) + ": " + says), std::string::npos) << second.errors;
        EXPECT_EQ(contentsOf(envFile), announced) << "the first's file stays as it wrote it";
    }
    // Only the second case names this file. Refused over its folder, that fake must not leave
    // behind an env file announcing a service that never ran.
    EXPECT_FALSE(fs::exists(directory / "second.env"));

    EXPECT_EQ(first.signal(SIGTERM), 0);
    // Started as a Program because run() waits for an exit, and a fake that gets its file and
    // folder keeps serving. Its announcement is the sign that it got both.
    Program next({(kToolsDir / "fake-measurement-service").string(), "--env-file", envFile.string(), "--save-dir",
                  uploads.string()},
                 {}, "/dev/null", directory / "next.out", directory / "next.err");
    EXPECT_TRUE(waitForText(directory / "next.out", "VED_MEASUREMENT_URL=", kHangSeconds))
        << "free once the first has stopped\n"
        << contentsOf(directory / "next.err");
}

}  // namespace
}  // namespace vedtest
