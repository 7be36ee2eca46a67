// Takes arbitrary bytes in as an intake log file left by an earlier process, as the engine's
// set-up reads it: the header, the records up to the first damage, and each record's bytes.
// Nothing may crash; every record taken ends inside the file, in order, past the floor; what
// decodes writes back to the very bytes it came from; the file read a window at a time, as the
// set-up reads it, gives what the bytes' reading gives. The same bytes as the records of a live
// log's own file, read back a few at a time as the intake reads them: the very records the
// whole file's reading takes. The first bytes also make a position as a database may hold it:
// one a log can hold orders as positions do; and a position in the file itself, from which the
// reading goes on past damage before it. A tail after the last whole record is said once: as
// zeros exactly where it is all zeros. The same file with a bad sector that the first bytes place:
// only records its bytes' reading gives, every one that ends before the sector, the reads said to
// fail within it, and the records behind it counted whatever the bytes there frame; read on past it,
// only records that begin past it, in order. The same bytes
// as a wipe-out's mark ("intake-wipe.mark"): one that reads writes back to the very bytes.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "measurement/engine/DAVIntakeLog.h"
#include "measurement/engine/DAVIntakeRecord.h"
#include "platform/foundation/ReadAgain.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/ScopedOverride.h"

namespace {

const DAVIntakeLog::Owner kOwner{"0123456789abcdef", "/fuzz/container"};

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "intake log fuzzer: %s\n", what);
    std::abort();
}

// A live log in a container of its own, and its file's path.
struct LiveLog {
    std::string root;
    std::shared_ptr<DAVIntakeLog> log;
    std::string path;
    uint64_t headerSize = 0;
};

LiveLog& liveLog() {
    static LiveLog* live = [] {
        auto* made = new LiveLog;
        char folder[] = "/tmp/intake-log-fuzz-XXXXXX";
        check(mkdtemp(folder) != nullptr, "no temporary folder");
        made->root = folder;
        std::atexit([] { std::filesystem::remove_all(liveLog().root); });
        std::string error;
        made->log = DAVIntakeLog::open(made->root, &error);
        check(made->log != nullptr, "no live log");
        made->headerSize = made->log->end().offset;
        made->path = made->root + "/Library/Application Support/Vazuru/Measurement/intake-" +
                     std::to_string(made->log->end().generation) + ".log";
        return made;
    }();
    return *live;
}

// The live log's records read back as the intake reads them, a few at a time, against the
// whole file's reading.
void checkLiveReading(std::string_view records) {
    auto& live = liveLog();
    const int fd = ::open(live.path.c_str(), O_WRONLY | O_CLOEXEC);
    check(fd >= 0, "the live file is gone");
    const bool written =
        ::ftruncate(fd, off_t(live.headerSize)) == 0 &&
        ::pwrite(fd, records.data(), records.size(), off_t(live.headerSize)) == ssize_t(records.size());
    ::close(fd);
    check(written, "the live file cannot be written");
    std::ifstream in(live.path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto whole = DAVIntakeLog::parse(file, live.log->owner());
    std::vector<DAVIntakeLog::Record> read;
    DAVIntakeLog::Position after{live.log->end().generation, 0};
    for (;;) {
        auto some = live.log->recordsAfter(after, 3);
        if (some.empty()) break;
        after = some.back().end;
        read.insert(read.end(), some.begin(), some.end());
    }
    check(read.size() == whole.records.size(), "the live reading takes another count of records");
    for (size_t i = 0; i < read.size(); ++i) {
        check(read[i].kind == whole.records[i].kind && read[i].bytes == whole.records[i].bytes &&
                  read[i].end == whole.records[i].end,
              "the live reading takes another record");
    }
}

// The bytes as an earlier process's file, read a window at a time.
void checkEarlierFileReading(std::string_view bytes, DAVIntakeLog::Position settled,
                             const DAVIntakeLog::Contents& whole) {
    auto& live = liveLog();
    const std::string path = live.root + "/earlier.log";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    auto file = DAVIntakeLog::EarlierFile::open(path, kOwner, settled, nullptr, nullptr);
    check(file != nullptr, "a regular file opens");
    std::vector<DAVIntakeLog::Record> read;
    for (auto some = file->next(5); !some.empty(); some = file->next(5))
        read.insert(read.end(), some.begin(), some.end());
    const auto& contents = file->contents();
    check(read.size() == whole.records.size() && contents.hasHeader == whole.hasHeader &&
              contents.foreign == whole.foreign && contents.goodEnd == whole.goodEnd &&
              contents.goodRecords == whole.goodRecords && contents.droppedRecords == whole.droppedRecords &&
              contents.droppedBytes == whole.droppedBytes && contents.recordsKept == whole.recordsKept &&
              contents.unframedBytes == whole.unframedBytes && contents.zeroedBytes == whole.zeroedBytes &&
              contents.passedOverDamage == whole.passedOverDamage,
          "the file read in windows gives what its bytes give");
    for (size_t i = 0; i < read.size(); ++i) {
        check(read[i].kind == whole.records[i].kind && read[i].bytes == whole.records[i].bytes &&
                  read[i].end == whole.records[i].end,
              "the file read in windows takes another record");
    }
}

// The file of checkEarlierFileReading read again, every read that overlaps the 512 bytes at
// `sector` failing as a bad sector's do.
void checkReadingPastABadSector(const DAVIntakeLog::Position settled, uint64_t sector,
                                const DAVIntakeLog::Contents& whole) {
    static foundation::ScopedOverride noWait(foundation::readAgainWaitForTesting(), std::chrono::milliseconds(0));
    const std::string path = liveLog().root + "/earlier.log";
    const foundation::ScopedOverride<foundation::RegularFile::ReadFailure> failing(
        foundation::RegularFile::readFailureForTesting(), [sector](const std::string&, uint64_t offset, size_t size) {
            return offset < sector + 512 && offset + size > sector ? EIO : 0;
        });
    auto file = DAVIntakeLog::EarlierFile::open(path, kOwner, settled, nullptr, nullptr);
    if (!file) return;  // the header cannot be read
    std::vector<DAVIntakeLog::Record> read;
    for (auto some = file->next(5); !some.empty(); some = file->next(5))
        read.insert(read.end(), some.begin(), some.end());
    // Read on past the sector: records that begin past it, in order, within the file, each counted
    // stretch at least one record.
    const size_t before = read.size();
    while (file->readError() && file->contents().recordPastUnreadable) {
        check(file->contents().unreadableRecords >= 1 && file->contents().unreadableBytes > 0,
              "a stretch that cannot be read costs nothing");
        check(file->readOnPastUnreadable(), "no reading on past a record found");
        check(file->readError() == 0, "a read error stands past the stretch");
        for (auto some = file->next(5); !some.empty(); some = file->next(5)) {
            for (const auto& record : some) {
                check(record.end.offset > sector + 512, "a record read on past a bad sector that lies over it");
                check(read.empty() || read.back().end < record.end, "records read on out of order");
                read.push_back(record);
            }
        }
    }
    read.resize(before);  // what follows compares what was read before the sector
    // Past the settled point the reading goes on at that point, whatever the sector: a record's end
    // the writing process settled, which made-up bytes need not hold.
    const bool readOnFromTheStart = sector >= std::max(whole.floor, settled.offset);
    size_t at = 0;
    for (const auto& record : readOnFromTheStart ? read : std::vector<DAVIntakeLog::Record>()) {
        while (at < whole.records.size() && whole.records[at].end < record.end) ++at;
        check(at < whole.records.size() && whole.records[at].end == record.end &&
                  whole.records[at].bytes == record.bytes && whole.records[at].kind == record.kind,
              "a bad sector gives a record the bytes do not");
    }
    for (const auto& record : whole.records) {
        if (record.end.offset > sector) break;
        check(std::any_of(read.begin(), read.end(), [&](const auto& taken) { return taken.end == record.end; }),
              "a record before a bad sector not given");
    }
    const auto& contents = file->contents();
    check(contents.unreadableFrom == 0 || (contents.unreadableFrom >= sector && contents.unreadableFrom < sector + 512),
          "reads said to fail outside the bad sector");
    check(contents.unreadableFrom == 0 || contents.unreadableRecords >= 1, "nothing counted past a bad sector");
}

uint64_t numberAt(std::string_view bytes, size_t at) {
    uint64_t number = 0;
    for (size_t i = at; i < std::min(bytes.size(), at + 8); ++i) number = number << 8 | uint8_t(bytes[i]);
    return number;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkLiveReading(bytes);
    const DAVIntakeLog::Position settled{DAVIntakeLog::parse(bytes, kOwner).generation,
                                         numberAt(bytes, 24) % (uint64_t(size) + 1)};
    const auto contents = DAVIntakeLog::parse(bytes, kOwner, settled);
    checkEarlierFileReading(bytes, settled, contents);
    checkReadingPastABadSector(settled, numberAt(bytes, 32) % (uint64_t(size) / 512 + 1) * 512, contents);
    check(contents.goodRecords >= contents.records.size() && contents.goodEnd <= size, "good records within the file");
    const DAVIntakeLog::Position stored{numberAt(bytes, 0), numberAt(bytes, 8)};
    if (DAVIntakeLog::canHold(stored)) {
        check(stored.generation < (uint64_t(1) << 63) && stored.offset < (uint64_t(1) << 63),
              "a position a log can hold is a signed number");
    }
    check(contents.hasHeader || contents.records.empty(), "records without a header");
    // A tail after the last whole record is said once, as zeros only where it is all zeros.
    const uint64_t tail = contents.unframedBytes + contents.zeroedBytes;
    check(contents.unframedBytes == 0 || contents.zeroedBytes == 0, "a tail said both as bytes and as zeros");
    check(tail == 0 || contents.goodEnd + tail == size, "a tail that does not follow the last whole record");
    check(bytes.substr(size - contents.zeroedBytes).find_first_not_of('\0') == std::string_view::npos,
          "a tail said as zeros that is not");
    check(contents.unframedBytes == 0 ||
              bytes.substr(size - contents.unframedBytes).find_first_not_of('\0') != std::string_view::npos,
          "a tail of zeros said as bytes");
    uint64_t previous = contents.floor;
    for (const auto& record : contents.records) {
        check(record.end.offset > previous && record.end.offset <= size, "a record outside the file or out of order");
        previous = record.end.offset;
        auto decoded = DAVDecodeIntakeRecord(record.kind, record.bytes);
        if (decoded) check(DAVEncodeIntakeRecord(*decoded) == record.bytes, "a record that writes back otherwise");
    }
    // Each record on its own, as the decoder meets a record that passed its checksum.
    (void)DAVDecodeIntakeRecord(DAVIntakeRecordKind::Event, bytes);
    (void)DAVDecodeIntakeRecord(DAVIntakeRecordKind::UserProperty, bytes);
    (void)DAVDecodeIntakeRecord(DAVIntakeRecordKind::Reset, bytes);
    // The same bytes as a wipe-out's mark: one that reads writes back to the very bytes.
    if (const auto mark = DAVIntakeLog::parseWipeOutMark(bytes)) {
        check(DAVIntakeLog::wipeOutMarkBytes(*mark) == bytes, "a wipe-out mark that writes back otherwise");
    }
    return 0;
}
