#pragma once
// What the tools' tests share: the tools' folder, a run of a tool to its end with its output
// kept, the README's bundle folder for the SDK host, and the environment the fakes' env files
// name.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/TemporaryFolder.h"

namespace vedtest {

inline const fs::path kToolsDir = VED_TOOLS_DIR;
inline const fs::path kSourceDir = fs::path(__FILE__).parent_path().parent_path().parent_path();

class ToolsFixture : public ::testing::Test {
protected:
    const TemporaryFolder folder_{"tools"};
    const fs::path directory = folder_.path();

    struct Run {
        std::optional<int> status;
        std::string output, errors;
    };

    // Runs the tool to its end, with no input, on a container of the test's own unless `environment` names another.
    Run run(const std::string& tool, const std::vector<std::string>& arguments,
            std::map<std::string, std::string> environment = {}, const fs::path& input = "/dev/null") {
        std::vector<std::string> command{tool.find('/') == std::string::npos ? (kToolsDir / tool).string() : tool};
        command.insert(command.end(), arguments.begin(), arguments.end());
        environment.emplace("VED_CONTAINER", (directory / "container").string());
        Run result;
        {
            Program program(command, environment, input, directory / "out", directory / "err");
            result.status = program.waitForExit(kHangSeconds);
        }
        result.output = contentsOf(directory / "out");
        result.errors = contentsOf(directory / "err");
        return result;
    }

    // The README's bundle folder for the SDK host, written from the README's own blocks.
    fs::path readmeBundle() {
        const std::string readme = contentsOf(kSourceDir / "README.md");
        const fs::path bundle = directory / "bundle";
        fs::create_directories(bundle);
        for (const char* plist : {"Info.plist", "VazuruService-Info.plist"}) {
            const std::string start = std::string("cat >/tmp/host-bundle/") + plist + " <<'EOF'\n";
            const size_t from = readme.find(start);
            EXPECT_NE(from, std::string::npos) << plist;
            const size_t body = from + start.size();
            std::ofstream(bundle / plist) << readme.substr(body, readme.find("EOF\n", body) - body);
        }
        return bundle;
    }

    // sdk-host measuring on the virtual clock with the README's bundle, as the disk's tests run it.
    std::vector<std::string> measuringHost() {
        return {(kToolsDir / "sdk-host").string(),
                "--bundle",
                readmeBundle().string(),
                "--measure",
                "--virtual-clock",
                "--hang-seconds",
                std::to_string(kHangSeconds)};
    }

    // The NAME=VALUE lines of env files, as a program's environment.
    static std::map<std::string, std::string> environmentOf(const std::vector<fs::path>& envFiles) {
        std::map<std::string, std::string> environment;
        for (const auto& file : envFiles) {
            std::istringstream lines(contentsOf(file));
            for (std::string line; std::getline(lines, line);) {
                environment[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
            }
        }
        return environment;
    }
};

}  // namespace vedtest
