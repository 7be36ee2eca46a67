#pragma once
// DAVIntakeUnreadableLogs: how many starts found each earlier process's intake log (DAVIntakeLog.h)
// unreadable, kept across starts in "intake-unreadable.starts" beside the logs. A read that fails
// is read again before it counts (DAVIntakeLog::EarlierFile), and a log whose reads still fail at a
// start is kept for a later one, its calls not counted lost while its bytes may still come back (a
// disk's error that passes, a file system repaired): only at the kStartsBeforeLoss-th start that
// finds it so are they counted lost (DAVIntakeFront::takeInEarlierLogs).
//
// Bytes: for each log, in increasing order of the generation its name says, that generation (8)
// and the starts that found it unreadable (8, 1 to kStartsBeforeLoss), little-endian; at most
// kMostLogs of them. Anything else (another size, a count out of that range, a generation twice or
// out of order or at or above DAVIntakeLog::kGenerationLimit, a file that cannot be read) is no
// record: every count starts again, which makes a take-in wait longer, never counts a call lost
// sooner.
//
// Writes replace the whole record at once (foundation::FileManager::writeAtomically: a temporary
// file renamed over it), so a kill leaves the old record or the new one, and at most a stray
// temporary file, which the next write removes and no read takes for the record; a write that
// fails (a full disk) leaves the old one, as a kill before the rename does. A record of no log is
// no file.
//
// Threads: the take-in's (the engine's worker queue), under the container's lock that the
// process's log holds. Errors: write says why it failed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class DAVIntakeUnreadableLogs {
public:
    // The starts whose take-in found a log unreadable before its calls are counted lost.
    static constexpr uint64_t kStartsBeforeLoss = 3;
    static constexpr size_t kMostLogs = 1024;
    static constexpr char kFileName[] = "intake-unreadable.starts";
    // Of each log counted, by the generation its name says: the starts that found it unreadable.
    using Starts = std::map<uint64_t, uint64_t>;

    // The record in the logs' folder: none where there is none, or where it holds what no record
    // does (above).
    static Starts read(const std::string& folder);
    // The record becomes `starts` (none: the file goes); false, with the reason, where it stays
    // as it was.
    [[nodiscard]] static bool write(const std::string& folder, const Starts& starts, std::string* error);
    // The record's bytes, and what bytes hold (nothing for bytes no record holds).
    static std::string bytesOf(const Starts& starts);
    static std::optional<Starts> parse(std::string_view bytes);
};
