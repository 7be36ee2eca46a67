// The intake log read past sectors that cannot be read, as a failing disk leaves them: what is lost
// is what the unreadable bytes touch, and nothing within a record is taken for a record.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "measurement/engine/DAVIntakeLog.h"
#include "measurement/engine/DAVIntakeLogFormat.h"
#include "measurement/engine/DAVIntakeRecord.h"
#include "platform/foundation/ReadAgain.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/ScopedOverride.h"
#include "testing/TemporaryFolder.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

std::string bytesOfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The same file as the format before records were numbered frames it.
std::string unnumbered(const std::string& bytes, const DAVIntakeLog::Contents& contents) {
    std::string out = "DAVINTK2" + bytes.substr(8, contents.headerSize - 12);
    DAVIntakeLogFormat::putLittleEndian(out, DAVIntakeLogFormat::logChecksum(out));
    for (const auto& record : contents.records) {
        const std::string checked = char(record.kind) + record.bytes;
        DAVIntakeLogFormat::putLittleEndian(out, uint32_t(record.bytes.size()));
        DAVIntakeLogFormat::putLittleEndian(out, DAVIntakeLogFormat::logChecksum(checked));
        out += checked;
    }
    return out;
}

// Where the reading of a file stopped, and what it said the stretch cost.
struct ReadingStop {
    uint64_t from;
    uint64_t records;
    uint64_t bytes;
    bool counted;
    bool readsOn;
    bool operator==(const ReadingStop&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ReadingStop& stop) {
    return out << "{from " << stop.from << ", records " << stop.records << ", bytes " << stop.bytes
               << (stop.counted ? ", counted" : "") << (stop.readsOn ? ", reads on" : "") << "}";
}

// Forty records of about 300 bytes in a log of the scratch container. The twentieth holds, at the
// end of a longer payload, the bytes of the second record as they stand in the file: an event's data
// parameter may hold any bytes.
class DAVIntakeLogReaderTest : public ::testing::Test {
protected:
    static constexpr size_t kCarrier = 19;

    void SetUp() override {
        std::string error;
        auto log = DAVIntakeLog::open(root(), &error);
        ASSERT_TRUE(log) << error;
        owner_ = log->owner();
        const std::string path = folder() + "/intake-" + std::to_string(log->end().generation) + ".log";
        std::string copied;
        std::vector<DAVIntakeLog::Position> ends;
        for (int64_t n = 0; n < 40; ++n) {
            DAVIntakeEventRecord event{
                "app", true, "level_up", {{"n", Value(n)}, {"pad", Value(std::string(200, 'p'))}}, 1'700'000'000.25,
                {}};
            if (n == int64_t(kCarrier)) {
                event.parameters["a_pad"] = Value(std::string(600, 'a'));
                event.parameters["zz_copy"] = Value(foundation::Data(copied.begin(), copied.end()));
            }
            ends.push_back(*log->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(event)));
            if (n == 1)
                copied = bytesOfFile(path).substr(size_t(ends[0].offset), size_t(ends[1].offset - ends[0].offset));
        }
        numbered_ = bytesOfFile(path);
    }
    std::string root() const { return std::filesystem::canonical(foundation::Container::rootPath()).string(); }
    std::string folder() const { return root() + "/Library/Application Support/Vazuru/Measurement"; }

    ScratchContainer container_{"intake-log-reader"};
    DAVIntakeLog::Owner owner_;
    std::string numbered_;
};

// At each sector that cannot be read the reading stops and says what the stretch costs; told to, it
// goes on at the next record whose frame, check and number hold, and gives every record past it, in
// order, once. Only the records the unreadable bytes touch are lost: counted exactly by their
// numbers, or, in a file of the format before numbers, said as one and the bytes. The copy of the
// second record inside the twentieth is never taken for a call where numbers are kept: its number
// does not follow.
TEST_F(DAVIntakeLogReaderTest, AReadingPastSectorsThatCannotBeReadLosesOnlyTheRecordsTheyTouch) {
    const foundation::ScopedOverride noWait(foundation::readAgainWaitForTesting(), std::chrono::milliseconds(0));
    // The sectors that cannot be read, by the record whose first byte lies in them.
    const struct Case {
        const char* what;
        std::vector<size_t> sectorsAt;  // of records
        size_t sectorsInARow = 1;
        bool numberedOnly = false;
    } cases[] = {
        {"one sector", {10}},
        {"the second sector of the file", {2}},
        {"two sectors apart", {8, 30}},
        {"three sectors in a row", {12}, 3},
        {"a sector over the last record", {39}},
        {"a sector over the start of the record that holds a copy of another", {kCarrier}, 1, true},
    };
    for (const auto& c : cases) {
        for (const bool numbered : {true, false}) {
            if (c.numberedOnly && !numbered) continue;
            SCOPED_TRACE(std::string(c.what) + (numbered ? "" : ", records without numbers"));
            const std::string bytes =
                numbered ? numbered_ : unnumbered(numbered_, DAVIntakeLog::parse(numbered_, owner_));
            const auto whole = DAVIntakeLog::parse(bytes, owner_);
            ASSERT_EQ(whole.records.size(), 40u);
            const auto startOf = [&](size_t record) {
                return record == 0 ? whole.headerSize : whole.records[record - 1].end.offset;
            };
            std::vector<uint64_t> bad;  // the sectors' first bytes
            for (const size_t record : c.sectorsAt) {
                for (size_t i = 0; i < c.sectorsInARow; ++i) bad.push_back(startOf(record) / 512 * 512 + 512 * i);
            }
            const auto touched = [&](size_t record) {
                return std::any_of(bad.begin(), bad.end(), [&](uint64_t sector) {
                    return startOf(record) < sector + 512 && whole.records[record].end.offset > sector;
                });
            };
            // What the reading should give: every record no bad sector touches; and a stop for each
            // stretch of records they touch.
            std::vector<DAVIntakeLog::Position> expected;
            std::vector<ReadingStop> stops;
            for (size_t record = 0; record < 40; ++record) {
                if (!touched(record)) {
                    expected.push_back(whole.records[record].end);
                    continue;
                }
                if (record > 0 && touched(record - 1)) {
                    stops.back().records += numbered ? 1 : 0;
                } else {
                    const auto first = std::find_if(bad.begin(), bad.end(), [&](uint64_t sector) {
                        return startOf(record) < sector + 512 && whole.records[record].end.offset > sector;
                    });
                    stops.push_back({*first, 1, 0, numbered, true});
                }
                stops.back().bytes =
                    (record + 1 < 40 ? startOf(record + 1) : bytes.size()) - startOf(record) + stops.back().bytes;
                if (record + 1 == 40) stops.back() = {stops.back().from, 1, stops.back().bytes, false, false};
            }
            const std::string path = container_.path() + "/earlier.log";
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            const foundation::ScopedOverride<foundation::RegularFile::ReadFailure> failing(
                foundation::RegularFile::readFailureForTesting(),
                [&](const std::string& file, uint64_t offset, size_t size) {
                    return file == path && std::any_of(bad.begin(), bad.end(),
                                                       [&](uint64_t sector) {
                                                           return offset < sector + 512 && offset + size > sector;
                                                       })
                               ? EIO
                               : 0;
                });
            auto file = DAVIntakeLog::EarlierFile::open(path, owner_, {}, nullptr, nullptr);
            ASSERT_TRUE(file);
            std::vector<DAVIntakeLog::Record> read;
            std::vector<ReadingStop> stopped;
            for (;;) {
                for (auto some = file->next(7); !some.empty(); some = file->next(7))
                    read.insert(read.end(), some.begin(), some.end());
                if (!file->readError()) break;
                const auto& at = file->contents();
                stopped.push_back({at.unreadableFrom, at.unreadableRecords, at.unreadableBytes, at.unreadableCounted,
                                   at.recordPastUnreadable});
                ASSERT_LE(stopped.size(), stops.size()) << "a stop more than the stretches";
                if (!file->readOnPastUnreadable()) break;
            }
            EXPECT_EQ(stopped, stops);
            std::vector<DAVIntakeLog::Position> ends;
            for (const auto& record : read) ends.push_back(record.end);
            EXPECT_EQ(ends, expected);
            for (const auto& record : read) {
                const auto decoded = DAVDecodeIntakeRecord(record.kind, record.bytes);
                ASSERT_TRUE(decoded);
                const auto n = std::get<DAVIntakeEventRecord>(*decoded).parameters.at("n").longLongValue();
                EXPECT_EQ(whole.records[size_t(n)].end, record.end) << "a record given at another's place";
            }
        }
    }
}

}  // namespace
}  // namespace vedtest::measurement
