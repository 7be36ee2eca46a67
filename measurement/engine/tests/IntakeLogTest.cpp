// The intake log's file and record bytes on their own: what is written reads back equal, and
// what a damaged or foreign file holds is taken up to the damage and no further.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <zlib.h>

#include "measurement/engine/DAVIntakeLog.h"
#include "measurement/engine/DAVIntakeLogFormat.h"
#include "measurement/engine/DAVIntakeRecord.h"
#include "measurement/foundation/DAVValue.h"
#include "platform/time/Clock.h"
#include "testing/TemporaryFolder.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

// Reads the whole file in binary mode, so no byte is translated. A file that cannot be opened
// gives an empty string, not a failure; the tests see that only through what they then expect of
// the bytes.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The argument ends up in the parameter "n", which is how the tests tell one record from another
// after reading them back. All else is the same in each event, so a record in the wrong place
// shows by "n" or by its end position.
DAVIntakeEventRecord sampleEvent(int64_t n) {
    return DAVIntakeEventRecord{
        "app", true, "level_up", {{"n", Value(n)}, {"score", Value(2.5)}}, 1'700'000'000.25, {{"_sn", Value("Home")}}};
}

const DAVIntakeLog::AppIDs kAppIDs{"1:1234:ios:abcd", ""};

// The records as an earlier version framed them, without numbers.
std::string unnumberedRecords(const std::vector<DAVIntakeLog::Record>& records) {
    // A frame here is a four-byte length, a checksum, the kind byte and the payload. The length
    // counts the payload alone, while the checksum covers the kind and the payload: a payload of 5
    // bytes is stored with length 5 but checked over 6.
    std::string out;
    for (const auto& record : records) {
        const std::string checked = char(record.kind) + record.bytes;
        DAVIntakeLogFormat::putLittleEndian(out, uint32_t(record.bytes.size()));
        DAVIntakeLogFormat::putLittleEndian(out, DAVIntakeLogFormat::logChecksum(checked));
        out += checked;
    }
    return out;
}

TEST(DAVIntakeRecordTest, RecordsReadBackAsWritten) {
    // The second record holds the values most easily bent on the way: 18'000'000'000'000'000'000
    // is above the largest signed 64-bit number, about 9.22e18, "a\0b" has a zero byte inside and
    // so needs its length given, and arrays and dictionaries stand empty or nested.
    const DAVIntakeRecord records[] = {
        sampleEvent(7),
        DAVIntakeEventRecord{"+vtm",
                             false,
                             "purchase",
                             {{"items", Value(foundation::Array{Value(foundation::Dictionary{{"id", Value("sku")}}),
                                                                Value(foundation::Array{})})},
                              {"flag", Value(true)},
                              {"off", Value(false)},
                              {"big", Value(uint64_t(18'000'000'000'000'000'000ull))},
                              {"none", Value()},
                              {"when", Value(foundation::Date(12.5))},
                              {"bytes", Value(foundation::Data{0, 255, 7})},
                              {"text", Value(std::string("a\0b", 3))},
                              {"_c", DAVValueObject(DAVValue::initWithInt64(-3))},
                              {"_d", DAVValueObject(DAVValue::initWithDouble(0.5))},
                              {"_s", DAVValueObject(DAVValue::initWithString("x"))}},
                             -1.0,
                             {},
                             true,
                             true},
        DAVIntakeUserPropertyRecord{"app", "favorite_food", DAVValueObject(DAVValue::initWithString("pizza")), 3.0},
        DAVIntakeUserPropertyRecord{"", "favorite_food", Value(), 4.0},
    };
    // The kind is not taken from the payload: the decoder has to be told it, as the log keeps it
    // in the frame beside the bytes.
    for (const auto& record : records) {
        auto bytes = DAVEncodeIntakeRecord(record);
        ASSERT_TRUE(bytes);
        auto decoded = DAVDecodeIntakeRecord(DAVIntakeRecordKindOf(record), *bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(DAVIntakeRecordKindOf(*decoded), DAVIntakeRecordKindOf(record));
        // Written again, the record read back makes the very same bytes.
        EXPECT_EQ(DAVEncodeIntakeRecord(*decoded), bytes);
    }
    // Equal bytes alone would not show a field the encoder leaves out, since it would be missing
    // both times. So the values of the second record are also looked at one by one after decoding.
    auto event = std::get<DAVIntakeEventRecord>(
        *DAVDecodeIntakeRecord(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(records[1])));
    EXPECT_EQ(event.origin, "+vtm");
    EXPECT_FALSE(event.isPublic);
    EXPECT_TRUE(event.ignoreEnabled && event.ignoreInterceptor);
    EXPECT_EQ(event.parameters.at("big").unsignedLongLongValue(), 18'000'000'000'000'000'000ull);
    EXPECT_EQ(*event.parameters.at("text").string(), std::string("a\0b", 3));
    // A wrapped measurement value has to come back as the same type of number, not just an equal
    // one: -3 stays an int64 and does not turn into a double.
    auto measurement = DAVValueFromObject(event.parameters.at("_c"));
    ASSERT_TRUE(measurement);
    EXPECT_TRUE(measurement->isInt64());
    EXPECT_EQ(measurement->int64Value(), -3);
}

TEST(DAVIntakeRecordTest, AnObjectOfAnotherKindMakesNoRecord) {
    DAVIntakeEventRecord event = sampleEvent(1);
    // The encoder has no form for a bare shared int. It gives no record at all rather than one
    // without this parameter, so the caller learns that the event cannot be stored.
    event.parameters["object"] = Value::object(std::make_shared<int>(3));
    EXPECT_FALSE(DAVEncodeIntakeRecord(event));
}

TEST(DAVIntakeRecordTest, BytesThatAreNotExactlyOneRecordAreRefused) {
    const std::string good = *DAVEncodeIntakeRecord(sampleEvent(1));
    // Cuts the record at each length from 0 to one byte short of whole. None of these may decode,
    // so every length read from the bytes has to be checked against what is left.
    for (size_t length = 0; length < good.size(); ++length) {
        EXPECT_FALSE(DAVDecodeIntakeRecord(DAVIntakeRecordKind::Event, good.substr(0, length))) << length;
    }
    // A single byte too many is refused as well: decoding must use up the payload exactly. The
    // next two lines hand over sound event bytes under the wrong kind and under a number that is
    // neither of the two kinds used here.
    EXPECT_FALSE(DAVDecodeIntakeRecord(DAVIntakeRecordKind::Event, good + '\0'));
    EXPECT_FALSE(DAVDecodeIntakeRecord(DAVIntakeRecordKind::UserProperty, good));
    EXPECT_FALSE(DAVDecodeIntakeRecord(DAVIntakeRecordKind(9), good));
    // Nesting past any parameter's, which would otherwise take the stack.
    std::string deep = *DAVEncodeIntakeRecord(DAVIntakeUserPropertyRecord{"a", "b", Value(), 0});
    deep.pop_back();  // the null value's tag
    // The length of 5 is given because a plain literal would end at its first zero byte, after two
    // bytes. Forty rounds add 200 bytes, so the input is small and only its depth can be the
    // reason for the refusal.
    for (int level = 0; level < 40; ++level) deep += std::string("\x09\x01\0\0\0", 5);
    deep += '\0';
    EXPECT_FALSE(DAVDecodeIntakeRecord(DAVIntakeRecordKind::UserProperty, deep));
}

// Fixture for the tests that need a real log file. The scratch container is a member, so each test
// starts with its own folder. The fields below it are empty until threeRecords() fills them, and
// tests that open a log themselves leave them so.
class DAVIntakeLogTest : public ::testing::Test {
protected:
    // Three records appended by a log of the scratch container; the file's bytes.
    std::string threeRecords() {
        std::string error;
        // EXPECT and an early return stand in for ASSERT, which cannot be used in a function that
        // returns a value. A failed open thus gives empty bytes, and the caller's own assertions
        // on the records stop the test.
        auto log = DAVIntakeLog::open(root(), &error);
        EXPECT_TRUE(log) << error;
        if (!log) return {};
        for (int64_t n = 0; n < 3; ++n) {
            // Each append answers with the position just past its record. These are added to ends_
            // without clearing it, so a second call in one test leaves six entries, of which the
            // first three belong to the earlier file.
            ends_.push_back(*log->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(sampleEvent(n))));
        }
        // The owner is copied out because the log is closed when this function returns, and
        // parse() needs it to tell this container's files from others.
        owner_ = log->owner();
        // The log just opened has the highest generation, so its file is the last one in sorted
        // order.
        path_ = logFiles().back();
        // The file is read while the log is still open, so this also relies on append having
        // handed its bytes to the file by the time it returns.
        return readAll(path_);
    }
    std::vector<std::string> logFiles() const {
        std::vector<std::string> files;
        for (const auto& entry :
             std::filesystem::directory_iterator(root() + "/Library/Application Support/Vazuru/Measurement")) {
            // Only names that carry a generation are taken. The container's identity file lies in
            // the same folder and must not be counted as a log.
            if (DAVIntakeLogGeneration(entry.path().filename().string())) files.push_back(entry.path().string());
        }
        // The paths are sorted as text, which matches the order of the generations only while
        // their numbers have equally many digits.
        std::sort(files.begin(), files.end());
        return files;
    }
    // The path is resolved to its canonical form because the root is part of the log's owner, and
    // files of the older format are matched by it. The folder has to exist, or canonical() throws.
    std::string root() const { return std::filesystem::canonical(foundation::Container::rootPath()).string(); }

    ScratchContainer container_{"intake-log"};
    // The position just past each record, in the order of the appends; ends_[0] is therefore also
    // where the second record starts.
    std::vector<DAVIntakeLog::Position> ends_;
    std::string path_;
    DAVIntakeLog::Owner owner_;
};

TEST_F(DAVIntakeLogTest, AppendedRecordsReadBackInOrder) {
    const std::string bytes = threeRecords();
    auto contents = DAVIntakeLog::parse(bytes, owner_);
    ASSERT_TRUE(contents.hasHeader);
    ASSERT_EQ(contents.records.size(), 3u);
    // parse() is given only bytes, yet its positions equal the ones append returned, generation
    // included: the generation comes from the file's header and not from its name.
    for (size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(contents.records[index].end, ends_[index]);
        auto record = DAVDecodeIntakeRecord(contents.records[index].kind, contents.records[index].bytes);
        ASSERT_TRUE(record);
        EXPECT_EQ(std::get<DAVIntakeEventRecord>(*record).parameters.at("n").longLongValue(), int64_t(index));
    }
    EXPECT_EQ(contents.droppedRecords, 0u);
    // The good part reaches the last byte, so nothing is left over behind the third record.
    EXPECT_EQ(contents.goodEnd, bytes.size());
    EXPECT_LT(ends_[0], ends_[1]);
}

TEST_F(DAVIntakeLogTest, DamageDropsWhatFollowsItAndCountsIt) {
    const std::string bytes = threeRecords();
    // A record starts where the one before it ends, and offsets count from the start of the file,
    // header included. They can therefore index the bytes directly.
    const size_t second = ends_[0].offset, third = ends_[1].offset;
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<size_t> taken;  // the records read, by index
        uint64_t dropped;
        uint64_t unframed = 0;                // bytes after the last whole record that frame none
        uint64_t zeroed = 0;                  // zeros from the last whole record to the end
        DAVIntakeLog::Position settled = {};  // the position the database holds
    };
    // Works on a copy, so each case starts from sound bytes. XOR with a non-zero value changes the
    // byte whatever it held.
    auto flipped = [&](size_t at) {
        std::string damaged = bytes;
        damaged[at] = char(damaged[at] ^ 0x40);
        return damaged;
    };
    // In a record's frame the length is at 0, the number at 8, the kind at 12 and the payload from
    // 13, so an offset of 20 hits the payload. Flipping 0x40 in the length's second byte adds
    // 16384: the frame then runs past the end of the file and counts as unframed bytes. A flipped
    // payload byte leaves the frame whole, so that record and the one after it count as dropped, 2
    // in all.
    const Case cases[] = {
        // What frames no record is no call: a kill cuts the record it is writing short, and its
        // call never returned. The count the header keeps shows the calls such bytes cost.
        {"a torn last record", bytes.substr(0, bytes.size() - 3), {0, 1}, 0, bytes.size() - 3 - third},
        {"a torn record header", bytes.substr(0, third + 5), {0, 1}, 0, 5},
        {"garbage after the last record", bytes + std::string(4096, '\xa5'), {0, 1, 2}, 0, 4096},
        // Zeros are what a power loss leaves where the file grew before the records appended
        // reached the disk: told apart, as their calls had returned.
        {"zeros after the last record", bytes + std::string(4096, '\0'), {0, 1, 2}, 0, 0, 4096},
        {"a few zeros after the last record", bytes + std::string(5, '\0'), {0, 1, 2}, 0, 0, 5},
        {"the last records zeroed where they stood",
         bytes.substr(0, second) + std::string(bytes.size() - second, '\0'),
         {0},
         0,
         0,
         bytes.size() - second},
        {"a flipped length", flipped(second + 1), {0}, 0, bytes.size() - second},
        {"a flipped byte in the second record", flipped(second + 20), {0}, 2},
        {"a flipped number", flipped(third + 8), {0, 1}, 1},
        {"a flipped kind", flipped(third + 12), {0, 1}, 1},
        {"a flipped header byte", flipped(10), {}, 1},
        {"zeros", std::string(bytes.size(), '\0'), {}, 1},
        {"an emptied file", "", {}, 0},
        {"another container's file", bytes, {}, 3},
        // Settled by the process that wrote it: taken in, or counted lost, then.
        {"damage before the settled position", flipped(second + 20), {0, 2}, 0, 0, 0, ends_[1]},
        {"damage past the settled position", flipped(third + 20), {0, 1}, 1, 0, 0, ends_[0]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The foreign case is known by the start of its label, so changing that text changes which
        // owner the bytes are read for.
        const bool foreign = std::string_view(c.what).starts_with("another");
        auto contents = DAVIntakeLog::parse(
            c.bytes, foreign ? DAVIntakeLog::Owner{std::string(16, 'x'), root() + "-other"} : owner_, c.settled);
        // The sizes have to agree before the loop indexes the records. Comparing end positions
        // then shows which records were taken and not just how many: {0, 2} cannot pass for {0,
        // 1}.
        ASSERT_EQ(contents.records.size(), c.taken.size());
        for (size_t i = 0; i < c.taken.size(); ++i) EXPECT_EQ(contents.records[i].end, ends_[c.taken[i]]);
        EXPECT_EQ(contents.droppedRecords, c.dropped);
        EXPECT_EQ(contents.unframedBytes, c.unframed);
        EXPECT_EQ(contents.zeroedBytes, c.zeroed);
    }
}

TEST_F(DAVIntakeLogTest, AFileBelongsToItsContainerWhereverTheContainerLies) {
    const std::string bytes = threeRecords();
    const auto contents = DAVIntakeLog::parse(bytes, owner_);
    ASSERT_EQ(contents.records.size(), 3u);
    // The older format: the same records behind a header that names the root folder.
    auto olderFormat = [&](const std::string& root) {
        // Bytes 8 to 23 hold the generation and the floor, eight bytes each, and are taken over as
        // they are. Behind them come the root's length, lowest byte first, and the root itself: a
        // root of 300 characters is written as 2C 01 00 00.
        std::string header = "DAVINTK1" + bytes.substr(8, 16);  // then the generation and the floor
        for (int shift = 0; shift < 32; shift += 8) header += char(root.size() >> shift);
        header += root;
        // The sum covers everything before it, the magic included, so it has to be taken once the
        // root is in place. It is computed here with zlib's crc32 directly.
        const auto sum = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(header.data()), uInt(header.size())));
        for (int shift = 0; shift < 32; shift += 8) header += char(sum >> shift);
        return header + unnumberedRecords(contents.records);
    };
    // The format before records were numbered: the same header under another magic.
    auto unnumberedFormat = [&] {
        // The 12 bytes left out are the 8 of the magic and the 4 of the checksum at the header's
        // end. A header of 60 bytes would give 48 to copy. The checksum is made anew because the
        // magic it covers has changed.
        std::string header = "DAVINTK2" + bytes.substr(8, contents.headerSize - 12);
        DAVIntakeLogFormat::putLittleEndian(header, DAVIntakeLogFormat::logChecksum(header));
        return header + unnumberedRecords(contents.records);
    };
    // The first two cases show that the identity decides for the present format: the file is known
    // in another folder, and foreign under another identity in the same folder. The older format
    // holds only the root, so there a matching identity does not help when the folder differs.
    const struct {
        const char* what;
        std::string bytes;
        DAVIntakeLog::Owner owner;
        size_t records;
    } cases[] = {
        {"moved: its identity in another folder", bytes, {owner_.identity, "/elsewhere"}, 3},
        {"another container's", bytes, {std::string(16, 'x'), owner_.root}, 0},
        {"of the older format, in its folder", olderFormat(owner_.root), owner_, 3},
        {"of the older format, in another folder", olderFormat(owner_.root), {owner_.identity, "/elsewhere"}, 0},
        {"of the format without numbers", unnumberedFormat(), owner_, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = DAVIntakeLog::parse(c.bytes, c.owner);
        // A foreign file gives no records, yet its three calls are counted as dropped. Only the
        // payloads are compared below, since frames without numbers are shorter and the end
        // positions differ from those of the present format.
        ASSERT_EQ(read.records.size(), c.records);
        EXPECT_EQ(read.foreign, c.records == 0);
        EXPECT_EQ(read.droppedRecords, c.records == 0 ? 3u : 0u) << "another's calls are counted";
        for (size_t i = 0; i < c.records; ++i) EXPECT_EQ(read.records[i].bytes, contents.records[i].bytes);
    }
    std::string error;
    EXPECT_EQ(DAVIntakeLog::open(root(), &error)->owner().identity, owner_.identity) << "kept in the container";
}

// Only a missing identity is made anew: one that cannot be read would make every pending
// earlier file read as another container's, and go with its calls.
TEST_F(DAVIntakeLogTest, AnIdentityThatCannotBeReadKeepsTheLogShutAndTheEarlierFilesPending) {
    const struct {
        const char* what;
        // Puts something under the identity file's name that exists but is not a file to read.
        // With the pipe, a plain blocking open for reading would wait for a writer that never
        // comes, so the test would hang there.
        std::function<void(const std::string& name)> place;
    } cases[] = {
        {"a folder of its name", [](const std::string& name) { std::filesystem::create_directory(name); }},
        {"a pipe of its name", [](const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round writes a new file and points path_ at it. In the second round the file of the
        // first is still there, which is why the checks below look at the last of the earlier
        // files and not at their number.
        const std::string bytes = threeRecords();
        const std::string identity = root() + "/Library/Application Support/Vazuru/Measurement/intake-container.id";
        // The true identity is set aside, not deleted: the second half of the round needs the very
        // same one back for the earlier file to be known as this container's.
        std::filesystem::rename(identity, identity + ".kept");
        c.place(identity);

        std::string error;
        // The open has to fail and name the file at fault, without making a new identity and
        // without touching the log file already there.
        EXPECT_FALSE(DAVIntakeLog::open(root(), &error));
        EXPECT_NE(error.find("intake-container.id"), std::string::npos) << error;
        EXPECT_EQ(readAll(path_), bytes) << "the earlier file waits";

        // A later start, the file fixed, takes its calls in.
        std::filesystem::remove(identity);
        std::filesystem::rename(identity + ".kept", identity);
        auto log = DAVIntakeLog::open(root(), &error);
        ASSERT_TRUE(log) << error;
        EXPECT_EQ(log->owner().identity, owner_.identity);
        ASSERT_FALSE(log->earlierFiles().empty());
        ASSERT_EQ(log->earlierFiles().back(), path_);
        auto earlier = DAVIntakeLog::EarlierFile::open(path_, log->owner(), {}, nullptr, &error);
        ASSERT_TRUE(earlier) << error;
        // Ten records are asked for and three come back: next() gives what there is when the file
        // holds fewer.
        EXPECT_EQ(earlier->next(10).size(), 3u);
        EXPECT_FALSE(earlier->contents().foreign);
    }
}

TEST_F(DAVIntakeLogTest, TheFloorHidesWhatWasDroppedOnPurpose) {
    std::string error;
    auto log = DAVIntakeLog::open(root(), &error);
    ASSERT_TRUE(log) << error;
    const auto first = *log->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(sampleEvent(0)));
    (void)log->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(sampleEvent(1)));
    // The floor is the end of the first record, and a record that ends at the floor is hidden by
    // it. parse() gets no settled position here, so it can know the floor only from the file's
    // header.
    log->setFloor(first);
    auto contents = DAVIntakeLog::parse(readAll(logFiles().back()), log->owner());
    ASSERT_EQ(contents.records.size(), 1u);
    EXPECT_EQ(contents.records[0].end, log->end());
}

TEST_F(DAVIntakeLogTest, AFileGoesOnlyOnceEverythingInItIsSettled) {
    std::string error;
    auto earlier = DAVIntakeLog::open(root(), &error);
    ASSERT_TRUE(earlier) << error;
    // Closing the log without an append still leaves its file behind. The next open finds it and
    // lists it as the one earlier file.
    earlier.reset();
    auto log = DAVIntakeLog::open(root(), &error);
    ASSERT_TRUE(log) << error;
    ASSERT_EQ(log->earlierFiles().size(), 1u);
    const auto first = *log->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(sampleEvent(0)));
    const auto second = *log->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(sampleEvent(1)));
    // The first argument says how far the records are settled, the second how large the file has
    // to be before it is replaced. With a size of 0 only the unsettled second record holds the
    // file back; below, with everything settled, only the bound of 1 MiB does.
    log->rotateIfConsumed(first, 0);
    EXPECT_EQ(log->end(), second) << "a record not settled keeps its file";
    log->rotateIfConsumed(second, 1 << 20);
    EXPECT_EQ(log->end(), second) << "a small file is kept";
    // Counted before the rotation that goes through, so that an equal count afterwards means one
    // file came and one went.
    const auto files = logFiles();
    log->rotateIfConsumed(second, 0);
    EXPECT_GT(log->end().generation, second.generation);
    EXPECT_EQ(logFiles().size(), files.size()) << "the new file replaces the old one";
    const auto third = *log->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(sampleEvent(2)));
    EXPECT_EQ(third.generation, log->end().generation);
    // The new file holds the third record alone; nothing is carried over from the file it
    // replaced.
    auto contents = DAVIntakeLog::parse(readAll(logFiles().back()), log->owner());
    ASSERT_EQ(contents.records.size(), 1u);
    EXPECT_EQ(contents.records[0].end, third);
}

TEST_F(DAVIntakeLogTest, RecordsAfterReadsBackTheStretchAskedFor) {
    std::string error;
    auto log = DAVIntakeLog::open(root(), &error);
    ASSERT_TRUE(log) << error;
    // Small records around one larger than a read of the file takes at once.
    std::vector<std::string> payloads;
    std::vector<DAVIntakeLog::Position> ends;
    for (int n = 0; n < 600; ++n) {
        // Record 300 is 204,800 bytes of 'x' and no encoded event. The log takes it all the same,
        // as it stores and returns payloads without decoding them.
        payloads.push_back(n == 300 ? std::string(200 * 1024, 'x') : *DAVEncodeIntakeRecord(sampleEvent(n)));
        ends.push_back(*log->append(DAVIntakeRecordKind::Event, payloads.back()));
    }
    // Offset 0 lies before the header and thus before the first record, so reading after this
    // position gives the file from its start.
    const DAVIntakeLog::Position beginning{ends[0].generation, 0};
    struct Case {
        const char* what;
        DAVIntakeLog::Position after;
        size_t most;
        DAVIntakeLog::Position upTo;
        size_t first;  // the index of the first record answered
        size_t count;
    };
    // The start is left out and the bound is included: after ends[10] up to ends[20] are the
    // records 11 to 20, ten of them. Twenty after ends[290] are 291 to 310, with the large one
    // among them. An offset that belongs to an earlier generation says nothing about this file and
    // is not applied to it.
    const Case cases[] = {
        {"all", beginning, 1000, log->end(), 0, 600},
        {"the first few", beginning, 5, log->end(), 0, 5},
        {"across the large one", ends[290], 20, log->end(), 291, 20},
        {"up to a bound", ends[10], 1000, ends[20], 11, 10},
        {"nothing after the end", ends[599], 1000, {UINT64_MAX, UINT64_MAX}, 0, 0},
        {"an earlier generation: the file from its start", {ends[0].generation - 1, 5}, 3, log->end(), 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto records = log->recordsAfter(c.after, c.most, c.upTo);
        ASSERT_EQ(records.size(), c.count);
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].bytes, payloads[c.first + i]);
            EXPECT_EQ(records[i].end, ends[c.first + i]);
        }
    }
}

// Numbered above a position of a later generation, the file's records read above it, and the
// positions the database is to keep say what the file's header says, whether or not the file
// took its new name.
TEST_F(DAVIntakeLogTest, AFileNumberedAboveAPositionReadsAsThePositionsKeptForItSay) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The clock's tick differs between platforms, so the time is cast to nanoseconds. A year ahead
    // makes it a position later than a log opened now.
    const auto aYearAhead =
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now + std::chrono::days(365)).count());
    const std::string folder = root() + "/Library/Application Support/Vazuru/Measurement";
    for (const bool nameInTheWay : {false, true}) {
        SCOPED_TRACE(nameInTheWay ? "its new name taken by a folder" : "renamed");
        // Each case above everything the one before left.
        const uint64_t later = aYearAhead + (nameInTheWay ? 1'000'000 : 0);
        std::string error;
        auto log = DAVIntakeLog::open(root(), &error);
        ASSERT_TRUE(log) << error;
        const auto end = *log->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(sampleEvent(0)));
        const std::string oldName = folder + "/intake-" + std::to_string(end.generation) + ".log";
        const std::string newName = folder + "/intake-" + std::to_string(later + 1) + ".log";
        // A file cannot be renamed onto a folder, and the folder inside keeps this one from being
        // empty, so it cannot simply be removed to make way either.
        if (nameInTheWay) std::filesystem::create_directories(newName + "/kept");
        // The result says whether the file took its new name. Even when it is false, the header
        // already carries the new number, as the checks below show.
        EXPECT_EQ(log->moveAbove(later), !nameInTheWay);
        const std::string path = nameInTheWay ? oldName : newName;
        const auto contents = DAVIntakeLog::parse(readAll(path), log->owner());
        ASSERT_EQ(contents.records.size(), 1u);
        EXPECT_GT(contents.records[0].end.generation, later);
        // The position append returned still bears the old generation. storedForm turns it into
        // the one the file's header now gives, which is the one that can be compared with
        // positions read back from the file.
        EXPECT_EQ(log->storedForm(end), contents.records[0].end);
        {
            // A wipe-out begun then, and killed before it was kept: the next one keeps the file.
            ASSERT_TRUE(log->discardForWipeOut(kAppIDs, true, true, &error)) << error;
            // Opened while the first log is still open, and without wipeOutKept() having been
            // called for the wipe-out begun above. The new log has to look at the generations in
            // the headers, since in the second round the file's name gives a lower one.
            auto next = DAVIntakeLog::open(root(), &error);
            ASSERT_TRUE(next) << error;
            EXPECT_GT(next->end().generation, contents.records[0].end.generation) << "above every file's records";
            ASSERT_TRUE(next->discardForWipeOut(kAppIDs, true, true, &error)) << error;
            EXPECT_TRUE(std::filesystem::exists(path)) << "the calls of a wipe-out's own process stay";
            next->wipeOutKept();
        }
        // The position is passed as append returned it, under the generation from before the move,
        // and is still recognised as the end of this file.
        log->rotateIfConsumed(end, 0);
        EXPECT_FALSE(std::filesystem::exists(path)) << "consumed, the file goes under the name it has";
    }
}

// The database keeps positions as signed 64-bit numbers: whatever the clock or the files say, no
// file is numbered at or above 2^63. The clock's part stops well below it; where no number is
// left (a made container), the open fails, and moveAbove and a rotation leave the file as it is.
TEST_F(DAVIntakeLogTest, NoFileIsNumberedAtOrAbove2To63WhateverTheClockOrTheFilesSay) {
    constexpr uint64_t kLimit = DAVIntakeLog::kGenerationLimit;
    // In nanoseconds this is 9,223,372,800,000,000,000, just above 2^63, which is
    // 9,223,372,036,854,775,808. A generation taken straight from such a clock would be over the
    // limit.
    constexpr double kPast2262 = 9'223'372'800;  // 2262-04-12
    // With a file at kLimit - 1 nothing is left above it, so the open fails. With one at kLimit -
    // 2 the log gets the last number and opens, but a rotation has none to go to. A position at
    // kLimit - 1 leaves the open alone and makes moveAbove fail.
    const struct {
        const char* what;
        double clock;
        std::optional<uint64_t> fileNamed;  // an earlier file, empty
        bool opens;
        std::optional<uint64_t> moveAbove;  // a position of a later generation the database holds
    } cases[] = {
        {"a clock past 2262", kPast2262, std::nullopt, true, std::nullopt},
        {"a clock past 2262 above a file at the clock's most", kPast2262, DAVIntakeLog::kMostClockGeneration, true,
         std::nullopt},
        {"a file at the last number", 1'700'000'000, kLimit - 1, false, std::nullopt},
        {"a file just below the last number", 1'700'000'000, kLimit - 2, true, std::nullopt},
        {"a position at the last number", 1'700'000'000, std::nullopt, true, kLimit - 1},
    };
    // The clock is shared by the whole process, so the one in place is kept here and installed
    // again after the loop.
    const auto before = foundation::Clock::current();
    const std::string folder = root() + "/Library/Application Support/Vazuru/Measurement";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left. A file with a number near the limit would otherwise
        // decide the next case's outcome as well.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The temporary stream creates the empty file and closes it at once. Both it and the clock
        // have to be in place before the open, which chooses the generation.
        if (c.fileNamed) std::ofstream(folder + "/intake-" + std::to_string(*c.fileNamed) + ".log");
        foundation::Clock::install(std::make_shared<foundation::VirtualClock>(c.clock));
        std::string error;
        auto log = DAVIntakeLog::open(root(), &error);
        ASSERT_EQ(bool(log), c.opens) << error;
        if (!log) {
            EXPECT_NE(error.find("no number below 2^63"), std::string::npos) << error;
        } else {
            const auto end = *log->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(sampleEvent(0)));
            // Refusing is not an error of the log: the file stays as it is, and the rotation below
            // is still asked for with the position in its stored form.
            if (c.moveAbove) EXPECT_FALSE(log->moveAbove(*c.moveAbove)) << "no number is above it";
            log->rotateIfConsumed(log->storedForm(end), 0);
            EXPECT_LT(log->end().generation, kLimit);
        }
        // Checks the names on disk too, not just what the log reports. An empty optional compares
        // less than any number and would pass here, but logFiles() lists only names that have a
        // generation.
        for (const auto& file : logFiles()) {
            EXPECT_LT(DAVIntakeLogGeneration(std::filesystem::path(file).filename().string()), kLimit) << file;
        }
    }
    foundation::Clock::install(before);
}

TEST(DAVIntakeLogNameTest, OnlyTheLogsOwnNamesHaveAGeneration) {
    EXPECT_EQ(DAVIntakeLogGeneration("intake-42.log"), 42u);
    // The largest 64-bit number is still read from a name, though no log is given a number that
    // high; one more, in the list below, overflows and is refused instead of wrapping round to 0.
    EXPECT_EQ(DAVIntakeLogGeneration("intake-18446744073709551615.log"), UINT64_MAX);
    for (const char* name : {"intake-.log", "intake-4x.log", "intake-18446744073709551616.log", "intake-1.log.tmp",
                             "vazuru-app-measurement.sql", "intake-1"}) {
        EXPECT_FALSE(DAVIntakeLogGeneration(name)) << name;
    }
}

// What "intake-wipe.mark" holds reads back as written; a mark as earlier versions wrote it (its
// generation alone) names no app IDs; bytes no mark holds read as none.
TEST(DAVIntakeLogMarkTest, AWipeOutMarkReadsBackAsWrittenAndAnEarlierOneNamesNoAppIDs) {
    using Mark = DAVIntakeLog::WipeOutMark;
    // Two empty app IDs and no app IDs at all are different marks and have to stay so when read
    // back; the last two cases hold one of each.
    for (const Mark& mark : {Mark{42, kAppIDs}, Mark{UINT64_MAX, DAVIntakeLog::AppIDs{"", "1:1234:ios:dirud"}},
                             Mark{7, DAVIntakeLog::AppIDs{}}, Mark{9, std::nullopt}}) {
        EXPECT_EQ(DAVIntakeLog::parseWipeOutMark(DAVIntakeLog::wipeOutMarkBytes(mark)), mark);
    }
    // Eight bytes, lowest first, give generation 5. The length is passed because the literal's
    // zeros would otherwise end the string after one byte.
    const std::string earlier("\x05\0\0\0\0\0\0\0", 8);
    EXPECT_EQ(DAVIntakeLog::parseWipeOutMark(earlier), (Mark{5, std::nullopt}));
    // Refused in turn: a generation cut to seven bytes, IDs without the newline between them, a
    // space within an ID, a second newline, an ID one byte over the longest allowed, and a control
    // character.
    for (const std::string& bytes :
         {earlier.substr(0, 7), earlier + "no newline", earlier + "a b\nc", earlier + "a\nb\nc",
          earlier + std::string(DAVIntakeLog::kMostAppIDBytes + 1, 'a') + "\n", earlier + "a\n\x7f"}) {
        EXPECT_FALSE(DAVIntakeLog::parseWipeOutMark(bytes)) << bytes;
    }
}

}  // namespace
}  // namespace vedtest::measurement
