#pragma once
// File operations of the app container, with failures reported as foundation::Error
// (see CocoaErrors.h for the codes: 4 no such file, 516 file exists, 513 no permission,
// 512 other write failure, 260/257/256 for reads).
//
// - Search paths answer the container's folders (Container.h), creating them on demand.
// - Every write is atomic: the bytes go to a temporary file in the same folder, which
//   then replaces the target by rename, so a reader sees the old or the new content,
//   never a part. A replaced file keeps its backup exclusion. The temporary file is
//   ".<name>.XXXXXX" (six letters or digits), locked by its writer (flock) until it is
//   renamed or removed.
// - A writer killed mid-way leaves its temporary file behind (for a secrets store, a
//   partial copy of the secrets). Every atomic write first removes the stale temporary
//   files of its target, and removeStaleTemporaryFiles does it for a store that opens
//   its file: only files no live writer holds are removed, in any process.
// - Property-list files: readPropertyList and readDictionary take both formats.
//   readDictionary answers nothing when the file is missing, malformed or holds
//   something other than a dictionary. writePropertyList writes either format. XML 1.0
//   cannot carry the control characters U+0000..U+001F other than tab, line feed and
//   carriage return, nor can the XML writer: a value holding one fails to write there
//   (3852), so a file that stores outside data is written in the binary format, which
//   carries any string.
// - Backup exclusion is an extended attribute on the file; where the file system
//   refuses extended attributes it is a hidden marker file beside the item
//   (".<name>.excluded-from-backup"), which listings leave out and which moves and
//   removals carry along.
// - File-system attributes: the size and free space of the file system holding a path, as
//   the numbers NSFileSystemSize and NSFileSystemFreeSize (bytes); tests may set the free
//   space (fileSystemFreeSizeForTesting), as a full or nearly full disk cannot be made on
//   demand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/CocoaErrors.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/foundation/Value.h"

namespace foundation {

inline constexpr const char NSFileSystemSize[] = "NSFileSystemSize";
inline constexpr const char NSFileSystemFreeSize[] = "NSFileSystemFreeSize";

enum SearchPathDirectory : unsigned long {
    NSLibraryDirectory = 5,
    NSDocumentDirectory = 9,
    NSCachesDirectory = 13,
    NSApplicationSupportDirectory = 14,
};
enum SearchPathDomainMask : unsigned long { NSUserDomainMask = 1 };

// The user domain has one path per directory; other domains have none. Without tilde
// expansion the path starts with "~" (the container root).
std::vector<std::string> NSSearchPathForDirectoriesInDomains(SearchPathDirectory directory,
                                                             SearchPathDomainMask domain = NSUserDomainMask,
                                                             bool expandTilde = true);

class FileManager {
public:
    static bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr);
    // Whether this process may write the item (false when it does not exist).
    static bool isWritableFileAtPath(const std::string& path);
    // NSFileSystemSize and NSFileSystemFreeSize of the file system holding the existing
    // item at `path`; nothing and the error (260 and kin) when it cannot be read.
    [[nodiscard]] static std::optional<Dictionary> attributesOfFileSystemForPath(const std::string& path,
                                                                                 Error* error = nullptr);
    // With intermediate directories an existing directory is success; without, it is 516.
    [[nodiscard]] static bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                                    Error* error = nullptr);
    // The names in the folder, sorted, without "." and "..".
    [[nodiscard]] static std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path,
                                                                                           Error* error = nullptr);
    // Fails with 516 when something exists at the destination.
    [[nodiscard]] static bool moveItemAtPath(const std::string& source, const std::string& destination,
                                             Error* error = nullptr);
    // Removes a file or a whole folder tree; a missing item is error 4.
    [[nodiscard]] static bool removeItemAtPath(const std::string& path, Error* error = nullptr);
    // Moves the file at `source` to `destination` as moveItemAtPath does (false with its error
    // when it cannot be moved, something being at the destination included; nothing else moves
    // then), and with it each companion "<source><suffix>" that exists (a database's journal),
    // to "<destination><suffix>". Companions found at the destination without a file there
    // belong to none and are removed first, as they would apply to the file that arrives; a
    // companion that cannot follow its file is removed, so that it never applies to a new file
    // at `source`.
    [[nodiscard]] static bool moveItemWithCompanions(const std::string& source, const std::string& destination,
                                                     const std::vector<std::string>& companionSuffixes,
                                                     Error* error = nullptr);
    // Moves a damaged file out of the way, so that a new one can take its place while the
    // old bytes stay for inspection: to "<path>.corrupt", else the first of "<path>.corrupt.2"
    // ... "<path>.corrupt.100" where neither a file nor one of its companions is; it never
    // replaces or removes an existing file. The companions move along as with
    // moveItemWithCompanions. Answers where the file went; nothing, and the error, when it
    // stays in place (every name taken, no permission, no file): then nothing has changed.
    [[nodiscard]] static std::optional<std::string> moveDamagedFileAside(
        const std::string& path, const std::vector<std::string>& companionSuffixes = {}, Error* error = nullptr);
    // The names moveDamagedFileAside gives the copies of `path`, in the order it takes them
    // ("<path>.corrupt", "<path>.corrupt.2" ... "<path>.corrupt.100"), whether a file is there
    // or not.
    static std::vector<std::string> damagedCopyNames(const std::string& path);

    // The file's bytes, each read that fails read again before it counts (ReadAgain.h).
    [[nodiscard]] static std::optional<Data> contentsAtPath(const std::string& path, Error* error = nullptr);
    [[nodiscard]] static bool writeAtomically(const std::string& path, std::string_view bytes, Error* error = nullptr,
                                              unsigned permissions = 0644);
    [[nodiscard]] static bool writeAtomically(const std::string& path, const Data& bytes, Error* error = nullptr,
                                              unsigned permissions = 0644);
    // Removes the temporary files that interrupted atomic writes of `path` left beside
    // it (none held by a writer that is still at work). Failures are ignored: the files
    // are tried again the next time.
    static void removeStaleTemporaryFiles(const std::string& path);

    [[nodiscard]] static std::optional<Value> readPropertyList(const std::string& path, Error* error = nullptr);
    // Atomically, mode 0644. Value::PropertyListFormat::Binary for files that hold outside data.
    [[nodiscard]] static bool writePropertyList(const std::string& path, const Value& value,
                                                Value::PropertyListFormat format, Error* error = nullptr);
    [[nodiscard]] static std::optional<Dictionary> readDictionary(const std::string& path);
    // As an XML property list (see writePropertyList for the binary one).
    [[nodiscard]] static bool writeDictionary(const std::string& path, const Dictionary& dictionary,
                                              Error* error = nullptr);

    [[nodiscard]] static bool setExcludedFromBackup(const std::string& path, bool excluded, Error* error = nullptr);
    // nullopt (and the error) when the item does not exist.
    [[nodiscard]] static std::optional<bool> isExcludedFromBackup(const std::string& path, Error* error = nullptr);

    // Test seams (ScopedOverride.h), all cleared by foundation's reset. Tests run as root,
    // so permissions cannot make these operations fail.
    // - While true is installed, backup exclusion behaves as on a file system without
    //   extended attributes.
    static TestSeam<bool>& extendedAttributesUnsupportedForTesting();
    // - While true is installed, setExcludedFromBackup fails on an existing item (513, no
    //   permission), as it would for a file the process may not change.
    static TestSeam<bool>& backupExclusionFailsForTesting();
    // - While installed, attributesOfFileSystemForPath answers this free size (bytes).
    static TestSeam<uint64_t>& fileSystemFreeSizeForTesting();
    // - An installed error is taken by the next moveItemAtPath or moveDamagedFileAside,
    //   which fails with it and moves nothing.
    static TestSeam<Error>& nextMoveFailureForTesting();
    // - While a path is installed, reading exactly that path (contentsAtPath) fails as a
    //   failing disk would (an I/O error, 256) and reads nothing.
    static TestSeam<std::string>& failingReadPathForTesting();
    // - While a path is installed, removing the item at exactly that path fails (no
    //   permission) and removes nothing.
    static TestSeam<std::string>& failingRemovalPathForTesting();
    // - An installed path is taken by the next writeAtomically of exactly that path, which
    //   fails as on a full disk (no space) and writes nothing.
    static TestSeam<std::string>& nextWriteFailurePathForTesting();
};

}  // namespace foundation
