// sdk-host and fake-sdk-servers as a tester meets them: nothing beyond loopback unless asked, no mistyped
// word taken for something else, refusals that say why, and a data message typed before any host is there.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "testing/FullDisk.h"
#include "testing/ProgramIO.h"
#include "testing/UnreachableEndpoints.h"
#include "testing/tests/ToolsFixture.h"

namespace vedtest {
namespace {

class ToolsHostTest : public ToolsFixture {
protected:
    // fake-sdk-servers reading the pipe; ready once it has printed the environment its env file holds.
    Program sdkServers(const InputPipe& input) const {
        return Program({(kToolsDir / "fake-sdk-servers").string(), "--env-file", (directory / "sdk.env").string()}, {},
                       input.path(), directory / "servers.out", directory / "servers.err");
    }
    // The messaging host of the README's section against those servers, reading the pipe, on the test's container.
    Program messagingHost(const InputPipe& input) {
        auto environment = environmentOf({directory / "sdk.env"});
        environment["VED_CONTAINER"] = (directory / "container").string();
        return Program({(kToolsDir / "sdk-host").string(), "--bundle", readmeBundle().string(), "--messaging", "--wait",
                        std::to_string(kHangSeconds), "--seconds", "3600"},
                       environment, input.path(), directory / "host.out", directory / "host.err");
    }
};

// A bundle whose app ID configure refuses: the host ends with 1 before it sends anything anywhere.
fs::path refusedBundle(const fs::path& directory) {
    const fs::path bundle = directory / "refused";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.plist")
        << "<plist "
           "version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.host</string></dict></plist>\n";
    std::ofstream(bundle / "VazuruService-Info.plist")
        << "<plist version=\"1.0\"><dict><key>VAZURU_APP_ID</key><string>no</string></dict></plist>\n";
    return bundle;
}

TEST_F(ToolsHostTest, WithoutAnEndpointForEachServiceTheHostRefusesUnlessAskedForTheBuiltInOnes) {
    const std::string bundle = refusedBundle(directory).string();
    auto without = [](std::vector<std::string> names) {
        auto environment = unreachableEndpoints();
        for (const auto& name : names) environment[name] = "";
        return environment;
    };
    const struct {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        const char* missing;  // as the refusal names them
    } cases[] = {
        {{"--bundle", bundle}, without({"VED_CHECKIN_URL", "RAZ_MCS_HOST"}), "VED_CHECKIN_URL, RAZ_MCS_HOST"},
        {{"--bundle", bundle, "--messaging"}, without({"RAZ_SERVER_ENDPOINT"}), "RAZ_SERVER_ENDPOINT"},
        {{"--bundle", bundle, "--measure"}, without({"VED_MEASUREMENT_URL"}), "VED_MEASUREMENT_URL"},
        {{"--configure", bundle},
         without({"VED_REGISTER_URL", "VED_LOG_UPLOAD_URL"}),
         "VED_REGISTER_URL, VED_LOG_UPLOAD_URL"},
    };
    for (const auto& [arguments, environment, missing] : cases) {
        SCOPED_TRACE(arguments.back());
        Run refused = run("sdk-host", arguments, environment);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.output, "");
        EXPECT_NE(refused.errors.find("sdk-host: no endpoint for " + std::string(missing) + " ("), std::string::npos)
            << refused.errors;
    }
    // Options name endpoints as their variables do; --built-in-endpoints lets the rest be the built-in ones (the
    // refused app ID ends the host before any request).
    Run given =
        run("sdk-host", {"--bundle", bundle, "--checkin-url", "http://127.0.0.1:9/"}, without({"VED_CHECKIN_URL"}));
    EXPECT_EQ(given.status, 1) << given.errors;
    Run builtIn = run("sdk-host", {"--bundle", bundle, "--built-in-endpoints"}, without({"VED_CHECKIN_URL"}));
    EXPECT_EQ(builtIn.status, 1) << builtIn.errors;
    EXPECT_NE(builtIn.output.find("configure raised"), std::string::npos) << builtIn.output;
}

// A bundle without its service file ended with the host blaming VAZURU_APP_ID: the host's last line names what it
// found wrong in the file configure reads, and the app ID only where that is what configure refused.
TEST_F(ToolsHostTest, AHostWhoseConfigureFailsNamesTheServiceFileOrTheAppIDAsItFoundThem) {
    const fs::path refused = refusedBundle(directory);
    auto bundleWith = [&](const std::string& name, const std::optional<std::string>& settings) {
        const fs::path bundle = directory / name;
        fs::create_directories(bundle);
        fs::copy_file(refused / "Info.plist", bundle / "Info.plist");
        if (settings) std::ofstream(bundle / "VazuruService-Info.plist") << *settings;
        return bundle;
    };
    const fs::path missing = bundleWith("missing", std::nullopt), broken = bundleWith("broken", "<plist><dict><key>");
    const struct {
        fs::path bundle;
        std::string says;
    } cases[] = {
        {missing, (missing / "VazuruService-Info.plist").string() + " is missing: configure reads the app's settings"},
        {broken, (broken / "VazuruService-Info.plist").string() + " is not a readable property-list dictionary"},
        {refused, "a valid VAZURU_APP_ID reads 1:<project number>:ios:<hexadecimal fingerprint>"},
    };
    for (const auto& [bundle, says] : cases) {
        SCOPED_TRACE(bundle);
        Run failed = run("sdk-host", {"--bundle", bundle.string()}, unreachableEndpoints());
        EXPECT_EQ(failed.status, 1) << failed.errors;
        EXPECT_NE(failed.output.find("configure raised "), std::string::npos) << failed.output;
        EXPECT_NE(failed.errors.find("sdk-host: configure failed, so the host ends (" + says), std::string::npos)
            << failed.errors;
    }
}

// A mode or an option spelled with one dash, or a word that is no launch argument of the SDK's own form, was left
// to the SDK, which ignored it: the host ran its plain mode and answered 0.
TEST_F(ToolsHostTest, AWordThatIsNeitherAnOptionNorALaunchArgumentIsRefused) {
    const std::string bundle = refusedBundle(directory).string();
    const std::pair<const char*, const char*> cases[] = {
        {"-measure", "unknown option -measure (did you mean --measure?)"},
        {"-messaging", "unknown option -messaging (did you mean --messaging?)"},
        {"measure", "\"measure\" is neither an option nor a launch argument (-Name)"},
        {"-VEDDebugEnabled=YES", "\"-VEDDebugEnabled=YES\" is neither an option nor a launch argument (-Name)"},
    };
    for (const auto& [word, says] : cases) {
        SCOPED_TRACE(word);
        Run refused = run("sdk-host", {"--bundle", bundle, word}, unreachableEndpoints());
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.output, "");
        EXPECT_NE(refused.errors.find("sdk-host: " + std::string(says)), std::string::npos) << refused.errors;
    }
    Run launchArgument = run("sdk-host", {"--bundle", bundle, "-VEDDebugEnabled"}, unreachableEndpoints());
    EXPECT_EQ(launchArgument.status, 1) << "taken, and configure ran\n" << launchArgument.errors;
}

// Each refused line says why, as the messaging mode's do; the status stays 4 for scripted input. An upload that
// got no answer tells its error and what it carried; another library's request to the same host (the log upload)
// was taken for an upload, which printed the codec's complaints and "bundles 0".
TEST_F(ToolsHostTest, TheMeasuringHostSaysWhyALineIsRefusedAndWhatAFailedUploadCarried) {
    const std::string bundle = readmeBundle().string();
    const struct {
        const char* line;
        std::vector<std::string> options;
        const char* says;
    } cases[] = {
        {"advance 5", {}, "cannot read: advance 5 (advance needs --virtual-clock)"},
        {"frob", {"--virtual-clock"}, "cannot read: frob (unknown command frob (try help))"},
        {"event", {"--virtual-clock"}, "cannot read: event (it reads event NAME [KEY=VALUE ...])"},
        {"sync now", {"--virtual-clock"}, "cannot read: sync now (sync takes no words)"},
    };
    for (const auto& [line, options, says] : cases) {
        SCOPED_TRACE(line);
        std::ofstream(directory / "in") << line << "\n";
        std::vector<std::string> arguments{"--bundle", bundle, "--measure", "--hang-seconds",
                                           std::to_string(kHangSeconds)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        Run refused = run("sdk-host", arguments, unreachableEndpoints(), directory / "in");
        EXPECT_EQ(refused.status, 4) << refused.errors;
        EXPECT_NE(refused.errors.find("sdk-host: " + std::string(says) + "\n"), std::string::npos) << refused.errors;
        EXPECT_EQ(refused.output.find("cannot read"), std::string::npos) << refused.output;
        EXPECT_EQ(refused.output.find("done"), std::string::npos) << refused.output;
    }

    // The log upload and the measurement service on one closed port, as unreachableEndpoints() has them: the log
    // upload's request is not the measurement service's upload, which waits for a configuration.
    std::ofstream(directory / "in") << "event level_up\nadvance 20\n";
    Run unreachable =
        run("sdk-host",
            {"--bundle", bundle, "--measure", "--virtual-clock", "--hang-seconds", std::to_string(kHangSeconds)},
            unreachableEndpoints(), directory / "in");
    EXPECT_EQ(unreachable.status, 0) << unreachable.errors;
    // The fetch may be retried within the twenty seconds, and on a loaded machine the first may fail before the
    // host has seen the engine set up; no upload is ever reported.
    EXPECT_TRUE(std::regex_match(
        unreachable.output, std::regex("configured\n(config [0-9]+: error NSURLErrorDomain -1004\n)*"
                                       "measurement set up\n(config [0-9]+: error NSURLErrorDomain -1004\n)*done\n")))
        << unreachable.output;
    EXPECT_NE(unreachable.output.find("config 1: error"), std::string::npos) << unreachable.output;

    // A service that drops the upload's connection: the upload tells its error and what it carried.
    Program service({(kToolsDir / "fake-measurement-service").string(), "--env-file",
                     (directory / "service.env").string(), "--upload-status", "drop"},
                    {}, "/dev/null", directory / "service.out", directory / "service.err");
    ASSERT_TRUE(waitForText(directory / "service.out", "VED_MEASUREMENT_URL=", kHangSeconds))
        << contentsOf(directory / "service.err");
    auto environment = unreachableEndpoints();
    environment["VED_MEASUREMENT_URL"] = environmentOf({directory / "service.env"})["VED_MEASUREMENT_URL"];
    environment["VED_CONTAINER"] = (directory / "dropped").string();
    Run dropped =
        run("sdk-host",
            {"--bundle", bundle, "--measure", "--virtual-clock", "--hang-seconds", std::to_string(kHangSeconds)},
            environment, directory / "in");
    EXPECT_EQ(dropped.status, 0) << dropped.errors;
    EXPECT_TRUE(std::regex_search(dropped.output, std::regex("\nupload 1: error NSURLErrorDomain -[0-9]+ bundles 2 "
                                                             "events 4\n  bundle 1: _f\n  bundle 2: _s _e level_up\n")))
        << dropped.output;
}

// A bundle folder without a readable Info.plist was taken as an empty bundle (no identifier, no version): the host
// said "configured" and "done" and answered 0. And a host that failed said "done" all the same.
TEST_F(ToolsHostTest, AHostRefusesABundleWithoutAReadableInfoPlistAndSaysDoneOnlyWhenItSucceeded) {
    const fs::path good = readmeBundle();
    auto bundleWith = [&](const std::string& name, const std::optional<std::string>& info) {
        const fs::path bundle = directory / name;
        fs::create_directories(bundle);
        fs::copy_file(good / "VazuruService-Info.plist", bundle / "VazuruService-Info.plist");
        if (info) std::ofstream(bundle / "Info.plist") << *info;
        return bundle.string();
    };
    std::ofstream(directory / "a-file") << "not a folder\n";
    const struct {
        std::string bundle;
        std::string says;
    } refusals[] = {
        {bundleWith("no-info", std::nullopt), "no-info/Info.plist is missing"},
        {bundleWith("broken-info", "<plist><dict><key>"), "broken-info/Info.plist is not a readable property-list"},
        {bundleWith("array-info", "<plist version=\"1.0\"><array/></plist>"),
         "array-info/Info.plist is not a readable property-list dictionary"},
        {(directory / "missing").string(), "missing does not exist"},
        {(directory / "a-file").string(), "a-file is not a folder"},
    };
    for (const auto& [bundle, says] : refusals) {
        SCOPED_TRACE(bundle);
        for (const char* mode : {"--bundle", "--configure"}) {
            Run refused = run("sdk-host", {mode, bundle}, unreachableEndpoints());
            EXPECT_EQ(refused.status, 1) << refused.errors;
            EXPECT_EQ(refused.output, "");
            EXPECT_NE(refused.errors.find("sdk-host: cannot use the bundle " + bundle + ": "), std::string::npos)
                << refused.errors;
            EXPECT_NE(refused.errors.find(says), std::string::npos) << refused.errors;
        }
    }

    // "done" ends a run that answers 0, and only such a run.
    const struct {
        std::vector<std::string> arguments;
        int status;
    } runs[] = {
        {{"--bundle", good.string(), "--seconds", "0"}, 0},
        {{"--configure", good.string(), "--wait", "0", "--seconds", "0"}, 3},
        {{"--bundle", good.string(), "--messaging", "--wait", "0"}, 3},
    };
    for (const auto& [arguments, status] : runs) {
        SCOPED_TRACE(arguments[arguments.size() - 3] + " " + arguments[arguments.size() - 2]);
        Run host = run("sdk-host", arguments, unreachableEndpoints());
        EXPECT_EQ(host.status, status) << host.errors;
        EXPECT_EQ(host.output.starts_with("configured\n"), true) << host.output;
        EXPECT_EQ(host.output.ends_with("done\n"), status == 0) << host.output;
    }
}

// A `send` typed into the servers before any host had logged in went out at once, ahead of the next connection's
// version byte: every later host was dropped at its login. It now waits for a host's login.
TEST_F(ToolsHostTest, ADataMessageTypedBeforeAnyHostWaitsForOneAndBreaksNoLogin) {
    InputPipe servers(directory / "servers.in");
    Program fake = sdkServers(servers);
    ASSERT_TRUE(waitForText(directory / "servers.out", "VED_TLS_CA_FILE=", kHangSeconds))
        << contentsOf(directory / "servers.err");
    ASSERT_TRUE(servers.writeLine("send greeting=hello"));
    ASSERT_TRUE(waitForText(directory / "servers.out", "mcs downstream persistent_id=fake-1 held until a host logs in",
                            kHangSeconds));

    InputPipe commands(directory / "host.in");
    Program host = messagingHost(commands);
    EXPECT_TRUE(waitForText(directory / "host.out", "message fake-1 {\"from\":\"123456789\",\"greeting\":\"hello\"}",
                            kHangSeconds))
        << contentsOf(directory / "host.out") << contentsOf(directory / "host.err");
    ASSERT_TRUE(commands.writeLine("quit"));
    EXPECT_EQ(host.waitForExit(kHangSeconds), 0) << contentsOf(directory / "host.err");
    const std::string seen = contentsOf(directory / "servers.out");
    EXPECT_NE(seen.find("\nmcs downstream persistent_id=fake-1\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("mcs connection 2"), std::string::npos) << "one connection, never dropped\n" << seen;
}

// A message with a time to live of 0 is never stored, so no confirmation ever names it: the host waited for one until
// --seconds passed and then ended with 3. It now says the message went to the connection and waits only for the rest.
TEST_F(ToolsHostTest, AMessageWithoutATimeToLiveIsSaidSentAndNotWaitedFor) {
    InputPipe servers(directory / "servers.in");
    Program fake = sdkServers(servers);
    ASSERT_TRUE(waitForText(directory / "servers.out", "VED_TLS_CA_FILE=", kHangSeconds))
        << contentsOf(directory / "servers.err");

    InputPipe commands(directory / "host.in");
    Program host = messagingHost(commands);
    auto report = [&] { return contentsOf(directory / "host.out") + contentsOf(directory / "host.err"); };
    // The confirmation of the message after it shows that the host has long taken the first.
    ASSERT_TRUE(commands.writeLine("send 123456789@example.com z1 0 k=v"));
    ASSERT_TRUE(commands.writeLine("send 123456789@example.com m1 60 k=v"));
    ASSERT_TRUE(waitForText(directory / "host.out", "send-success m1\n", kHangSeconds)) << report();
    for (const char* line : {"\nqueued z1\n", "\nsent z1\n"}) {
        ASSERT_NE(contentsOf(directory / "host.out").find(line), std::string::npos) << line << report();
    }

    commands.close();
    EXPECT_EQ(host.waitForExit(kHangSeconds), 0) << report();
    const std::string output = contentsOf(directory / "host.out");
    EXPECT_TRUE(output.ends_with("done\n")) << output;
    EXPECT_EQ(output.find("send-success z1"), std::string::npos) << output;
    const std::string seen = contentsOf(directory / "servers.out");
    EXPECT_NE(seen.find("\nmcs upstream id=z1 persistent_id= to=123456789@example.com ttl=0\n"), std::string::npos)
        << seen;
}

// A measuring host reading a pipe, on a container of its own, and the line each `stored` mark brings.
class MarkingHost {
public:
    // On the container of the host named `containerOf` (its own by default).
    MarkingHost(const fs::path& directory, const fs::path& bundle, const std::string& name,
                std::map<std::string, std::string> environment, const std::string& containerOf = "")
        : directory_(directory), name_(containerOf.empty() ? name : containerOf), output_(directory / (name + ".out")),
          errors_(directory / (name + ".err")), commands_(directory / (name + ".in")) {
        for (const auto& [variable, value] : unreachableEndpoints()) environment[variable] = value;
        environment["VED_CONTAINER"] = container().string();
        host_.emplace(
            std::vector<std::string>{(kToolsDir / "sdk-host").string(), "--bundle", bundle.string(), "--measure",
                                     "--virtual-clock", "--hang-seconds", std::to_string(kHangSeconds)},
            environment, commands_.path(), output(), errors_);
    }
    bool writeLine(const std::string& line) { return commands_.writeLine(line); }
    // The line `stored NAME` brings, whichever it is.
    std::string mark(const std::string& name) {
        if (!commands_.writeLine("stored " + name)) return "(not written)";
        if (!waitForText(output(), " " + name + "\n", kHangSeconds)) return "(none)";
        const std::string printed = contentsOf(output());
        const size_t end = printed.find(" " + name + "\n"), start = printed.rfind('\n', end) + 1;
        return printed.substr(start, end + name.size() + 1 - start);
    }
    std::optional<int> end() {
        commands_.close();
        return host_->waitForExit(kHangSeconds);
    }
    std::string report() const { return contentsOf(output()) + contentsOf(errors_); }
    fs::path container() const { return directory_ / name_ / "container"; }
    fs::path database() const {
        return container() / "Library/Application Support/Vazuru/Measurement/vazuru-app-measurement.sql";
    }

private:
    fs::path output() const { return output_; }

    const fs::path directory_;
    const std::string name_;  // whose container
    const fs::path output_, errors_;
    InputPipe commands_;
    std::optional<Program> host_;
};

// The raw events of that name in a database no process has open.
int storedEvents(const fs::path& database, const std::string& name) {
    sqlite3* reader = nullptr;
    int found = -1;
    sqlite3_stmt* count = nullptr;
    if (sqlite3_open(database.c_str(), &reader) == SQLITE_OK &&
        sqlite3_prepare_v2(reader, ("SELECT count(*) FROM raw_events WHERE name = '" + name + "'").c_str(), -1, &count,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
        found = sqlite3_column_int(count, 0);
    }
    sqlite3_finalize(count);
    sqlite3_close(reader);
    return found;
}

// `stored MARK` said that every event logged before it was in the database, its transaction committed, also while
// every commit failed. A commit that fails is now said as "commit-failed MARK", at every mark until what it held is
// stored: behind another program that holds the database's write lock, and on a full disk. Where the engine stores
// nothing for now, as it waits for a database (a reset on a full disk could not make it again) or for the identity
// of a wipe-out for a new app ID to reach the disk, no commit is tried, so none fails: it said "stored MARK" with none
// of the calls in the database. That mark is now "waiting MARK", until they are stored.
TEST_F(ToolsHostTest, AStoredMarkIsSaidOnlyOnceWhatItWaitedForIsCommitted) {
    const fs::path bundle = readmeBundle();
    {
        MarkingHost host(directory, bundle, "locked", {});
        ASSERT_TRUE(host.writeLine("events 5 before"));
        ASSERT_EQ(host.mark("m1"), "stored m1") << host.report();
        sqlite3* writer = nullptr;
        ASSERT_EQ(sqlite3_open(host.database().c_str(), &writer), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_TRUE(host.writeLine("events 5 during"));
        EXPECT_EQ(host.mark("m2"), "commit-failed m2") << host.report();
        EXPECT_EQ(host.mark("m3"), "commit-failed m3") << "still owed\n" << host.report();
        EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_close(writer), SQLITE_OK);
        // The engine tries again a second later, and stores what the log kept.
        ASSERT_TRUE(host.writeLine("advance 2"));
        EXPECT_EQ(host.mark("m4"), "stored m4") << host.report();
        EXPECT_EQ(host.end(), 0) << host.report();
        EXPECT_EQ(storedEvents(host.database(), "before"), 5);
        EXPECT_EQ(storedEvents(host.database(), "during"), 5);
    }

    // The disk fills where a host on a sound disk had written as far as its first mark: near that mark, give or take
    // the writes that vary from run to run, and surely within the fifty calls after it, whose log appends and commits
    // fail. Room returns before the last mark.
    int64_t beforeTheMark = 0;
    {
        const FullDisk sound(directory / "sound", directory);
        MarkingHost host(directory, bundle, "sound", sound.environment("sound.trace"));
        ASSERT_TRUE(host.writeLine("events 5 before"));
        ASSERT_EQ(host.mark("m1"), "stored m1") << host.report();
        beforeTheMark = int64_t(sound.writes("sound.trace").size());
        EXPECT_EQ(host.end(), 0) << host.report();
    }
    const FullDisk disk(directory / "full", directory);
    MarkingHost host(directory, bundle, "full", disk.environment("full.trace", beforeTheMark + 1));
    ASSERT_TRUE(host.writeLine("events 5 before"));
    (void)host.mark("m1");
    ASSERT_TRUE(host.writeLine("events 50 during"));
    EXPECT_EQ(host.mark("m2"), "commit-failed m2") << host.report();
    disk.room();
    ASSERT_TRUE(host.writeLine("advance 2"));
    ASSERT_TRUE(host.writeLine("events 5 after"));
    EXPECT_EQ(host.mark("m3"), "stored m3") << host.report();
    EXPECT_EQ(host.end(), 0) << host.report();

    // A reset on that full disk cannot make the database again: no commit is tried, so none fails, yet nothing the
    // mark waited for is in a database until room returns.
    const FullDisk resetDisk(directory / "reset", directory);
    resetDisk.full();  // the room given above taken back
    MarkingHost reset(directory, bundle, "reset", resetDisk.environment("reset.trace", beforeTheMark + 1));
    ASSERT_TRUE(reset.writeLine("events 5 before"));
    (void)reset.mark("m1");
    ASSERT_TRUE(reset.writeLine("reset"));
    ASSERT_TRUE(reset.writeLine("events 5 during"));
    EXPECT_EQ(reset.mark("m2"), "waiting m2") << reset.report();
    resetDisk.room();
    ASSERT_TRUE(reset.writeLine("advance 2"));
    ASSERT_TRUE(reset.writeLine("events 5 after"));
    EXPECT_EQ(reset.mark("m3"), "stored m3") << reset.report();
    EXPECT_EQ(reset.end(), 0) << reset.report();

    // App A stores calls; app B starts on its container, and its new identity cannot reach the disk (every write to
    // Library/Preferences fails): the wipe-out waits, and B's calls wait in the log for it.
    {
        MarkingHost appA(directory, bundle, "app-a", {});
        ASSERT_TRUE(appA.writeLine("events 5 before"));
        ASSERT_EQ(appA.mark("s1"), "stored s1") << appA.report();
        ASSERT_EQ(appA.end(), 0) << appA.report();
    }
    const fs::path bundleB = directory / "bundle-b";
    fs::copy(bundle, bundleB);
    std::ofstream(bundleB / "VazuruService-Info.plist")
        << "<plist version=\"1.0\"><dict><key>VAZURU_APP_ID</key><string>1:123456789:ios:abcdef0123456780</string>"
           "<key>VUR_SENDER_ID</key><string>123456789</string></dict></plist>\n";
    const FullDisk preferences(directory / "app-a/container/Library/Preferences", directory);
    preferences.full();
    MarkingHost appB(directory, bundleB, "app-b", preferences.environment("app-b.trace", 1), "app-a");
    ASSERT_TRUE(appB.writeLine("events 5 during"));
    EXPECT_EQ(appB.mark("s2"), "waiting s2") << appB.report();
    preferences.room();
    ASSERT_TRUE(appB.writeLine("advance 2"));
    EXPECT_EQ(appB.mark("s3"), "stored s3") << appB.report();
    EXPECT_EQ(appB.end(), 0) << appB.report();
    EXPECT_EQ(storedEvents(appB.database(), "before"), 0) << "app A's, wiped out";
    EXPECT_EQ(storedEvents(appB.database(), "during"), 5);
}

// An app calls measurement from its launch on, whatever its set-up comes to: with --no-set-up-wait the host runs its
// commands before the set-up ends and says what it came to after them. Behind another program that holds the
// database's write lock past the start's wait, the set-up fails (status 3, no "done"), the calls wait in the log
// ("waiting a"), and the next start stores them, once.
TEST_F(ToolsHostTest, AHostThatDoesNotWaitForTheSetUpLeavesItsCallsToTheNextStartWhereTheSetUpFails) {
    const std::string bundle = readmeBundle().string(), hang = std::to_string(kHangSeconds);
    std::vector<std::string> arguments{"--bundle", bundle, "--measure", "--virtual-clock"};
    arguments.insert(arguments.end(), {"--no-set-up-wait", "--hang-seconds", hang});
    std::ofstream(directory / "in") << "events 3 early\nstored a\n";
    const Run first = run("sdk-host", arguments, unreachableEndpoints(), directory / "in");
    EXPECT_EQ(first.status, 0) << first.errors;
    const size_t mark = first.output.find("stored a\n"), setUp = first.output.find("measurement set up\n");
    ASSERT_NE(mark, std::string::npos) << first.output;
    EXPECT_GT(setUp, mark) << first.output;
    EXPECT_GT(first.output.find("done\n"), setUp) << first.output;

    const fs::path database =
        directory / "container/Library/Application Support/Vazuru/Measurement/vazuru-app-measurement.sql";
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const Run held = run("sdk-host", arguments, unreachableEndpoints(), directory / "in");
    EXPECT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_close(holder), SQLITE_OK);
    EXPECT_EQ(held.status, 3) << held.output << held.errors;
    EXPECT_NE(held.output.find("waiting a\n"), std::string::npos) << held.output;
    EXPECT_EQ(held.output.find("done"), std::string::npos) << held.output;
    EXPECT_NE(held.errors.find("sdk-host: no measurement set-up\n"), std::string::npos) << held.errors;
    EXPECT_EQ(storedEvents(database, "early"), 3);

    const Run next = run("sdk-host", arguments, unreachableEndpoints(), directory / "in");
    EXPECT_EQ(next.status, 0) << next.errors;
    EXPECT_EQ(storedEvents(database, "early"), 9) << "the held start's three, once, and the next start's";
}

}  // namespace
}  // namespace vedtest
