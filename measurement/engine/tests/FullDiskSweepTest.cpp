// A full disk at each write in turn, under the SDK host (the preloaded full disk, testing/FullDisk.h): on a new
// container's set-up, and on a reset and on the wipe-out a new app ID brings, each after a run of the old app that was
// killed with calls still in its intake log. The run's writes to its container fail with ENOSPC from the n-th on; once
// its first calls have returned the test gives room back (or a removal of the run's gave it back before, where the
// path says so: a disk that is just full), more calls follow, and the run ends; a start on a sound disk follows.
// Whatever write the disk filled at:
//   - nothing logged before the reset or the wipe-out is stored again (under the identity that follows it);
//   - the identity that follows is kept (a new app instance ID, the new app ID), or the wipe-out is done again;
//   - every call whose record the log took is stored once, and no call twice (the events, and a user property set
//     while the disk is full);
//   - every call not stored is counted on the console, in a "Data loss" line.
// The disk is the container alone: the keychain beside it stays writable.
//
// Each path runs once on a sound disk to count the writes made before room returns: some 250 to 450, too many for
// one sanitized host run each. So the sweep takes the first write to each kind of file (the numbers in a name taken
// as one, as the intake logs' generations differ from run to run; a file written whole and renamed into place as its
// name's) and every write at a stride besides, kMostRunsPerPath or a few more in all. The cases run a few at a time,
// each on a container of its own: what a case checks is its own processes' doing alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "platform/foundation/FileManager.h"
#include "testing/FullDisk.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/ProgramIO.h"
#include "testing/UnreachableEndpoints.h"

namespace vedtest::measurement {
namespace {

namespace fs = std::filesystem;

constexpr char kNewAppID[] = "1:1234:ios:dcba";
// Faulty runs of a path: the first write to each kind of file, and a stride to make up this many (above).
constexpr size_t kMostRunsPerPath = 16;
constexpr int kCasesAtOnce = 4;
// The old app's calls: those stored before its run is killed, then those it logs and is killed with.
constexpr int kStoredBeforeKill = 20;
constexpr int kLoggedAtKill = 50;

// A path the disk fills on.
struct DiskPath {
    const char* name;
    // A run of the old app, killed with calls in its log, came before.
    bool afterOldApp;
    // The run starts with another app ID: a wipe-out at its set-up.
    bool newAppID;
    // The run's first call is a reset.
    bool reset;
    // Room also returns once the run removes a file that holds bytes, as a wipe-out's deletion of the database frees
    // room on a disk that is just full.
    bool freedByRemoval;
};

std::string folderName(const DiskPath& path) { return std::regex_replace(path.name, std::regex("[^a-z]+"), "-"); }

// The calls of a run: a reset (where the path has one), then the events "c0", "c1", ... the first
// kCallsBeforeRoom before room returns, and with them a user property set (kProperty), the last call before room.
constexpr int kCallsBeforeRoom = 3;
constexpr int kCallsAfterRoom = 3;
constexpr char kProperty[] = "property";
std::vector<std::string> callsOf(const DiskPath& path) {
    std::vector<std::string> calls;
    if (path.reset) calls.push_back("reset");
    for (int n = 0; n < kCallsBeforeRoom + kCallsAfterRoom; ++n) {
        if (n == kCallsBeforeRoom) calls.push_back(kProperty);
        calls.push_back("c" + std::to_string(n));
    }
    return calls;
}
// The host's command for a call.
std::string commandOf(const std::string& call) {
    if (call == "reset") return call;
    return call == kProperty ? "property p full" : "event " + call;
}

// The file a write went to, as a kind: its path in the container with every number in it taken as one, and a file
// written whole and renamed into place (".NAME.XXXXXX") taken as its name's.
std::string fileKind(const std::string& path, const fs::path& container) {
    std::string relative = path.starts_with(container.string()) ? path.substr(container.string().size()) : path;
    relative = std::regex_replace(relative, std::regex("/\\.([^/]+)\\.[A-Za-z0-9]{6}$"), "/$1 (written whole)");
    return std::regex_replace(relative, std::regex("[0-9]+"), "#");
}

// The writes to fail from, of the `count` made before room returned: each of them where they are few, else the first
// to each kind of file and every write at a stride, kMostRunsPerPath or a few more in all.
std::vector<int64_t> writesToFailFrom(const std::vector<FullDisk::Write>& writes, size_t count,
                                      const fs::path& container) {
    std::set<int64_t> chosen;
    std::set<std::string> kinds;
    for (size_t i = 0; i < count && i < writes.size(); ++i) {
        if (count <= kMostRunsPerPath ||
            kinds.insert(fileKind(writes[i].path, container) + " " + writes[i].call).second) {
            chosen.insert(writes[i].n);
        }
    }
    if (chosen.size() < kMostRunsPerPath) {
        const size_t stride = std::max<size_t>(1, count / (kMostRunsPerPath - chosen.size()));
        for (size_t n = stride; n <= count; n += stride) chosen.insert(int64_t(n));
    }
    return {chosen.begin(), chosen.end()};
}

class FullDiskSweepTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        writeInfoPlist({{"CFBundleIdentifier", foundation::Value("com.example.app")}});
        writeAppID(bundlePath(), kAppID);
        newAppBundle_ = temporaryPath() + "/new-app-bundle";
        fs::copy(bundlePath(), newAppBundle_, fs::copy_options::recursive);
        writeAppID(newAppBundle_, kNewAppID);
    }
    static void writeAppID(const fs::path& bundle, const std::string& appID) {
        ASSERT_TRUE(foundation::FileManager::writeDictionary(
            (bundle / "VazuruService-Info.plist").string(),
            {{"VAZURU_APP_ID", foundation::Value(appID)}, {"VUR_SENDER_ID", foundation::Value("1234")}}));
    }

    // The host on the container, with the old app's bundle or the new one's.
    static std::vector<std::string> hostCommand(const fs::path& bundle) {
        return {VED_SDK_HOST,
                "--bundle",
                bundle.string(),
                "--measure",
                "--virtual-clock",
                "--hang-seconds",
                std::to_string(kHangSeconds)};
    }
    static std::map<std::string, std::string> hostVariables(const fs::path& container,
                                                            std::map<std::string, std::string> environment = {}) {
        for (const auto& [name, value] : unreachableEndpoints()) environment[name] = value;
        environment["VED_CONTAINER"] = container.string();
        return environment;
    }

    // The old app's run, killed once its last calls returned: what it stored, and in its log what it had not yet.
    void makeOldAppContainer() {
        const fs::path folder = temporaryPath() + "/old-app";
        fs::create_directories(folder);
        InputPipe input(folder / "in");
        Program host(hostCommand(bundlePath()), hostVariables(folder / "container"), input.path(), folder / "out",
                     folder / "err");
        ASSERT_TRUE(input.writeLine("events " + std::to_string(kStoredBeforeKill) + " pre\nstored m0"));
        ASSERT_TRUE(waitForText(folder / "out", "stored m0\n", kHangSeconds)) << contentsOf(folder / "err");
        ASSERT_TRUE(input.writeLine("events " + std::to_string(kLoggedAtKill) + " pre\nhelp"));
        ASSERT_TRUE(waitForText(folder / "out", "commands:", kHangSeconds)) << contentsOf(folder / "err");
        ASSERT_TRUE(host.kill(SIGKILL, kHangSeconds));
        oldAppContainer_ = folder / "container";
        oldAppInstanceID_ = appInstanceID(oldAppContainer_);
        ASSERT_FALSE(oldAppInstanceID_.empty());
    }

    static fs::path databaseOf(const fs::path& container) {
        return container / "Library/Application Support/Vazuru/Measurement/vazuru-app-measurement.sql";
    }
    static foundation::Dictionary persistedState(const fs::path& container) {
        return foundation::FileManager::readDictionary(
                   (container / "Library/Preferences" / (std::string(kDAVPersistedConfigName) + ".plist")).string())
            .value_or(foundation::Dictionary{});
    }
    static std::string appInstanceID(const fs::path& container) {
        const auto state = persistedState(container);
        auto id = state.find(kDAVPersistedConfigAppInstanceID);
        return id == state.end() ? "" : id->second.stringOr();
    }

    // One case: its folder, and what it found wrong.
    struct Case {
        DiskPath path;
        int64_t failFrom = 0;  // 0: the sound run that counts the writes
        fs::path folder;
        std::vector<std::string> faults;
        size_t writesBeforeRoom = 0;
        std::vector<FullDisk::Write> writes;  // of the run on the full disk
        bool callsMade = false;               // the host set the engine up and made its calls
    };
    void runCase(Case& c) const;
    void checkCase(Case& c, const std::string& printed) const;
    // Runs the cases, kCasesAtOnce at a time.
    void runCases(std::vector<Case>& cases) const {
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        for (int worker = 0; worker < kCasesAtOnce; ++worker) {
            workers.emplace_back([&] {
                for (size_t i = next++; i < cases.size(); i = next++) runCase(cases[i]);
            });
        }
        for (auto& worker : workers) worker.join();
    }

    fs::path newAppBundle_;
    fs::path oldAppContainer_;
    std::string oldAppInstanceID_;
};

// The sqlite3 program's answer on a database, read from outside once no host has it open.
std::string sqlOn(const fs::path& database, const std::string& statements, const fs::path& output) {
    Program program({"/usr/bin/sqlite3", "-batch", database.string(), statements}, {}, "/dev/null", output, output);
    if (program.waitForExit(kHangSeconds) != 0) return "(sqlite3 failed) " + contentsOf(output);
    return contentsOf(output);
}

void FullDiskSweepTest::runCase(Case& c) const {
    const fs::path container = c.folder / "container";
    fs::create_directories(c.folder);
    if (c.path.afterOldApp) {
        fs::copy(oldAppContainer_, container, fs::copy_options::recursive);
        const fs::path keychain = oldAppContainer_.string() + ".keychain";
        if (fs::exists(keychain)) fs::copy_file(keychain, container.string() + ".keychain");
    } else {
        fs::create_directories(container);
    }
    const fs::path bundle = c.path.newAppID ? newAppBundle_ : fs::path(bundlePath());
    const FullDisk disk(container, c.folder);
    std::string printed;  // both runs' output, for the checks and the report
    {
        InputPipe input(c.folder / "full.in");
        Program host(hostCommand(bundle),
                     hostVariables(container, disk.environment("trace", c.failFrom, c.path.freedByRemoval)),
                     input.path(), c.folder / "full.out", c.folder / "full.err");
        const auto calls = callsOf(c.path);
        std::optional<int> status;  // once the host ended
        for (size_t i = 0; i < calls.size() && !status; ++i) {
            if (i == calls.size() - kCallsAfterRoom) {
                // Once the first calls returned (or the host ended without a set-up), room returns. The clock stays
                // put: the run ends before a retry a second later would come, as a run that ends soon after does.
                (void)input.writeLine("stored m1");
                const bool marked = waitUntil([&] {
                    if (contentsOf(c.folder / "full.out").find(" m1\n") != std::string::npos) return true;
                    status = host.waitForExit(0.001);
                    return status.has_value();
                });
                if (!marked) c.faults.push_back("the host neither marked m1 nor ended");
                c.writesBeforeRoom = disk.writes("trace").size();
                disk.room();
                if (status) break;
            }
            (void)input.writeLine(commandOf(calls[i]));
        }
        (void)input.writeLine("stored m2");
        input.close();
        if (!status) status = host.waitForExit(kHangSeconds);
        // 3: no engine set up (the disk full at the set-up), which ends the host before any call.
        if (status != 0 && status != 3) {
            c.faults.push_back("the host ended with " + (status ? std::to_string(*status) : "no exit"));
        }
        printed = contentsOf(c.folder / "full.out") + contentsOf(c.folder / "full.err");
        c.writes = disk.writes("trace");
        c.callsMade = printed.find("measurement set up\n") != std::string::npos;
    }
    if (c.failFrom == 0) return;  // the sound run counts the writes only
    {
        std::ofstream(c.folder / "next.in") << "advance 2\nstored m3\n";
        Program host(hostCommand(bundle), hostVariables(container), c.folder / "next.in", c.folder / "next.out",
                     c.folder / "next.err");
        if (const auto status = host.waitForExit(kHangSeconds); status != 0) {
            c.faults.push_back("the next start ended with " + (status ? std::to_string(*status) : "no exit"));
        }
        printed += "---- the next start, on a sound disk\n" + contentsOf(c.folder / "next.out") +
                   contentsOf(c.folder / "next.err");
    }
    checkCase(c, printed);
    if (!c.faults.empty()) c.faults.push_back("what the runs printed:\n" + printed);
}

void FullDiskSweepTest::checkCase(Case& c, const std::string& printed) const {
    const fs::path container = c.folder / "container";
    const fs::path output = c.folder / "sqlite3.out";
    const fs::path database = databaseOf(container);
    auto count = [&](const std::string& where, const std::string& table = "raw_events") {
        const std::string answer = sqlOn(database, "SELECT count(*) FROM " + table + " WHERE " + where + ";", output);
        return answer.empty() || !std::isdigit(static_cast<unsigned char>(answer[0])) ? -1 : std::stoi(answer);
    };
    auto fault = [&](const std::string& text) { c.faults.push_back(text); };

    // Nothing of before the wipe-out comes back. A reset is one only where the host made its calls: a set-up the full
    // disk failed ends the host before any.
    const bool wipedOut = c.path.newAppID || (c.path.reset && c.callsMade);
    if (wipedOut) {
        if (const int pre = count("name = 'pre'"); pre != 0) {
            fault(std::to_string(pre) + " calls of before the " + (c.path.reset ? "reset" : "wipe-out") + " stored");
        }
    }
    if (const std::string queued = sqlOn(database, "SELECT count(*) FROM queue;", output); queued != "0\n") {
        fault("bundles queued (the check reads raw events only): " + queued);
    }
    // The identity that follows is kept, or the wipe-out done again: the next start on a sound disk leaves no mark.
    const std::string appInstanceIDNow = appInstanceID(container);
    if (appInstanceIDNow.empty()) fault("no app instance ID after the next start");
    if (wipedOut && appInstanceIDNow == oldAppInstanceID_) fault("the old app instance ID goes on");
    const auto state = persistedState(container);
    const auto appID = state.find(kDAVPersistedConfigAppIDFromDOZ);
    const std::string expectedAppID = c.path.newAppID ? kNewAppID : kAppID;
    if (appID == state.end() || appID->second.stringOr() != expectedAppID) {
        fault("the persisted app ID is not " + expectedAppID);
    }
    if (fs::exists(database.string() + ".wipe-out.mark")) fault("the wipe-out's mark stays after the next start");

    // Every call the log took is stored once, none twice; each one not stored is counted lost. The log appends a
    // record by one write at its end, past its header, in call order: the k-th such write is the k-th call's.
    std::vector<bool> logged;
    for (const auto& write : c.writes) {
        if (fs::path(write.path).filename().string().starts_with("intake-") && write.path.ends_with(".log") &&
            write.offset > 0) {
            logged.push_back(!write.failed);
        }
    }
    const auto calls = callsOf(c.path);
    int64_t unstored = 0;
    for (size_t k = 0; k < calls.size() && c.callsMade; ++k) {
        if (calls[k] == "reset") continue;
        const int stored = calls[k] == kProperty ? count("name = 'p' AND value = 'full'", "user_attributes")
                                                 : count("name = '" + calls[k] + "'");
        if (stored > 1) fault(calls[k] + " stored " + std::to_string(stored) + " times");
        if (stored == 0 && k < logged.size() && logged[k]) fault(calls[k] + " lost, though the log took it");
        unstored += stored == 0 ? 1 : 0;
    }
    if (c.callsMade && !logged.empty() && logged.size() != calls.size()) {
        fault("the log was written " + std::to_string(logged.size()) + " times for " + std::to_string(calls.size()) +
              " calls");
    }
    // The console's loss lines: "Data loss. ..." with the count last where it is known.
    int64_t counted = 0;
    bool countUnknown = false;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Data loss.") == std::string::npos) continue;
        std::smatch number;
        if (line.find("not known") == std::string::npos &&
            std::regex_search(line, number, std::regex("([0-9]+)[^0-9]*$"))) {
            counted += std::stoll(number[1]);
        } else {
            countUnknown = true;
        }
    }
    if (unstored > counted && !countUnknown) {
        fault(std::to_string(unstored) + " calls not stored, " + std::to_string(counted) + " counted lost");
    }
}

TEST_F(FullDiskSweepTest, NothingOfBeforeComesBackAndEveryCallTheLogTookIsStoredOnceOrCountedLost) {
    makeOldAppContainer();
    const DiskPath paths[] = {
        {"set-up", false, false, false, false},
        {"reset", true, false, true, false},
        {"reset, room from a removal", true, false, true, true},
        {"wipe-out", true, true, false, true},
    };
    std::vector<Case> sound;
    for (const auto& path : paths) {
        sound.push_back({.path = path, .folder = temporaryPath() + "/" + folderName(path) + "-sound"});
    }
    runCases(sound);
    std::vector<Case> cases;
    for (const auto& counted : sound) {
        ASSERT_TRUE(counted.faults.empty()) << counted.path.name << " on a sound disk\n" << counted.faults.front();
        ASSERT_GT(counted.writesBeforeRoom, 0u) << counted.path.name;
        for (const int64_t n :
             writesToFailFrom(counted.writes, counted.writesBeforeRoom, counted.folder / "container")) {
            cases.push_back({.path = counted.path,
                             .failFrom = n,
                             .folder = temporaryPath() + "/" + folderName(counted.path) + "-" + std::to_string(n)});
        }
    }
    runCases(cases);
    for (const auto& c : cases) {
        if (c.faults.empty()) continue;
        std::string write = "(no such write: the run made fewer)";
        for (const auto& made : c.writes) {
            if (made.n == c.failFrom) write = made.call + " " + fileKind(made.path, c.folder / "container");
        }
        std::string faults;
        for (const auto& fault : c.faults) faults += fault + "\n";
        ADD_FAILURE() << c.path.name << ", the disk full from write " << c.failFrom << " (" << write << ") on\n"
                      << faults;
    }
}

// A wipe-out left waiting by runs that a full disk and a kill cut short, then finished by a later start under another
// app ID, or under a clock set back: no intake log is taken for one of before the wipe-out because of its number, and
// no call logged for another app ID is stored under this one (its calls are counted lost instead). The runs go one
// after the other on one container, the old app's killed run first; each is killed once its last line was answered,
// or given its input to the end. Library/Preferences full keeps the identity a wipe-out leads to from the disk, so
// the wipe-out waits; the intake log shut (its container identity a folder) is a run with no log of its own.
TEST_F(FullDiskSweepTest, AWipeOutLeftWaitingKeepsTheCallsOfItsAppWhateverTheClockAndNoneOfAnother) {
    makeOldAppContainer();
    const fs::path appC = temporaryPath() + "/app-c-bundle";
    fs::copy(bundlePath(), appC, fs::copy_options::recursive);
    writeAppID(appC, "1:1234:ios:cccc");
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    struct Run {
        fs::path bundle;
        std::string lines;
        bool killed = false;           // killed once its "help" was answered (or by --kill-in-wipe-out)
        bool preferencesFull = false;  // the identity cannot reach the disk
        bool logShut = false;          // no intake log of its own (23200)
        std::optional<long long> clockStart;
        std::string killInWipeOut;
    };
    struct Scenario {
        const char* name;
        std::vector<Run> runs;
        std::map<std::string, int> stored;  // by event name, after the last run
        int64_t countedOfAnotherApp;        // calls said lost as another app ID's (23223)
    };
    const long long dayBack = now - 24 * 3600;
    const Scenario scenarios[] = {
        {"a reset without a log of its own killed once marked, then the clock a day back",
         {{.bundle = bundlePath(),
           .lines = "reset\nsync\n",
           .killed = true,
           .logShut = true,
           .killInWipeOut = "logs removed"},
          {.bundle = bundlePath(),
           .lines = "events 200 mid\nhelp\n",
           .killed = true,
           .preferencesFull = true,
           .clockStart = dayBack},
          {.bundle = bundlePath(), .lines = "events 100 late\nstored m4\n", .clockStart = dayBack + 60}},
         {{"pre", 0}, {"mid", 200}, {"late", 100}},
         0},
        {"a wipe-out for app B left waiting, then app A again",
         {{.bundle = newAppBundle_, .lines = "events 50 post\nhelp\n", .killed = true, .preferencesFull = true},
          {.bundle = bundlePath(), .lines = "events 100 own\nstored m3\n"}},
         {{"pre", 0}, {"post", 0}, {"own", 100}},
         50},
        {"a wipe-out for app B left waiting, then app C",
         {{.bundle = newAppBundle_, .lines = "events 50 post\nhelp\n", .killed = true, .preferencesFull = true},
          {.bundle = appC, .lines = "events 100 own\nstored m3\n"}},
         {{"pre", 0}, {"post", 0}, {"own", 100}},
         50},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        const fs::path folder = temporaryPath() + "/" + std::regex_replace(scenario.name, std::regex("[^a-z]+"), "-");
        const fs::path container = folder / "container";
        fs::create_directories(folder);
        fs::copy(oldAppContainer_, container, fs::copy_options::recursive);
        const fs::path keychain = oldAppContainer_.string() + ".keychain";
        if (fs::exists(keychain)) fs::copy_file(keychain, container.string() + ".keychain");
        const fs::path identity = container / "Library/Application Support/Vazuru/Measurement/intake-container.id";
        const FullDisk preferences(container / "Library/Preferences", folder);
        std::string printed;
        for (size_t i = 0; i < scenario.runs.size(); ++i) {
            const Run& run = scenario.runs[i];
            const std::string name = "run" + std::to_string(i + 2);
            const std::string saved = contentsOf(identity);
            if (run.logShut) {
                fs::remove(identity);
                fs::create_directories(identity / "inside");
            }
            auto command = hostCommand(run.bundle);
            if (run.clockStart) command.insert(command.end(), {"--clock-start", std::to_string(*run.clockStart)});
            if (!run.killInWipeOut.empty()) command.insert(command.end(), {"--kill-in-wipe-out", run.killInWipeOut});
            InputPipe input(folder / (name + ".in"));
            Program host(command,
                         hostVariables(container, run.preferencesFull ? preferences.environment(name, 1)
                                                                      : std::map<std::string, std::string>{}),
                         input.path(), folder / (name + ".out"), folder / (name + ".err"));
            ASSERT_TRUE(input.writeLine(run.lines));
            if (run.killed && run.killInWipeOut.empty()) {
                ASSERT_TRUE(waitForText(folder / (name + ".out"), "commands:", kHangSeconds))
                    << contentsOf(folder / (name + ".err"));
                ASSERT_TRUE(host.kill(SIGKILL, kHangSeconds));
            } else {
                input.close();
                EXPECT_EQ(host.waitForExit(kHangSeconds), run.killed ? 128 + SIGKILL : 0)
                    << contentsOf(folder / (name + ".err"));
            }
            printed +=
                "---- " + name + "\n" + contentsOf(folder / (name + ".out")) + contentsOf(folder / (name + ".err"));
            if (run.logShut) {
                fs::remove_all(identity);
                std::ofstream(identity, std::ios::binary) << saved;
            }
        }
        const fs::path output = folder / "sqlite3.out";
        for (const auto& [event, expected] : scenario.stored) {
            EXPECT_EQ(
                sqlOn(databaseOf(container), "SELECT count(*) FROM raw_events WHERE name = '" + event + "';", output),
                std::to_string(expected) + "\n")
                << event << "\n"
                << printed;
        }
        int64_t counted = 0;
        std::istringstream lines(printed);
        for (std::string line; std::getline(lines, line);) {
            std::smatch number;
            if (line.find("I-ZUD023223") != std::string::npos &&
                std::regex_search(line, number, std::regex("([0-9]+)$"))) {
                counted += std::stoll(number[1]);
            }
        }
        EXPECT_EQ(counted, scenario.countedOfAnotherApp) << printed;
        EXPECT_FALSE(fs::exists(databaseOf(container).string() + ".wipe-out.mark")) << printed;
    }
}

}  // namespace
}  // namespace vedtest::measurement
