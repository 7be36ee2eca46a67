#pragma once
// One persistent preferences domain: a dictionary kept in memory and in one
// property-list file, shared by every user-defaults object of the process that uses
// the same file (one object per path, see forPath).
//
// - Every change reaches the file at once: the file is rewritten atomically with the
//   whole domain. Another process's changes are taken in before a write (key by key,
//   the file's current content plus this process's changes), and by synchronize().
//   Writers of one preferences folder, in any process, take turns (a lock on the folder).
//   The file is a binary property list (either format is read). Temporary files that a
//   killed writer left are removed when the domain is first read and at every write.
// - A file that is not a property-list dictionary gives an empty domain and one logged
//   line; it is renamed aside ("<file>.corrupt", then ".corrupt.2"...) before anything
//   can overwrite it.
// - A write that fails keeps the change in memory and tries again with the next change
//   or synchronize(). A value that no property-list file can hold (text that is not
//   UTF-8) is refused and logged, so it cannot hold every later change back with it.
// Safe for concurrent use.

#include <sys/types.h>

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/foundation/Value.h"

namespace foundation {

class PreferencesFile {
public:
    static std::shared_ptr<PreferencesFile> forPath(const std::string& path);
    static void resetForTesting();  // forgets every domain object (the files stay)
    // Test seam (ScopedOverride.h): while true is installed, every write fails as a full or
    // read-only disk would (the change stays in memory, synchronize() answers false); tests
    // run as root. Foundation's reset clears it.
    static TestSeam<bool>& writesFailForTesting();

    explicit PreferencesFile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    std::optional<Value> objectForKey(std::string_view key);
    Dictionary dictionary();
    // nullopt removes the key.
    void setObject(const std::string& key, std::optional<Value> value);
    // Empties the domain and deletes its file.
    void removeAll();
    // Writes pending changes and takes in what another process wrote. False while a
    // change could not be written.
    bool synchronize();

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        bool operator==(const Stamp& other) const;
        bool isRecent() const;  // too new to tell apart from a quick replacement
    };

    void loadIfNeeded() REQUIRES(mutex_);
    void reloadIfChanged() REQUIRES(mutex_);
    void readFile() REQUIRES(mutex_);
    void setCorruptFileAside(const Stamp& stamp) REQUIRES(mutex_);
    bool writeFile() REQUIRES(mutex_);
    Stamp currentStamp() const;

    dispatch::Mutex mutex_;
    const std::string path_;
    bool loaded_ GUARDED_BY(mutex_) = false;
    bool failing_ GUARDED_BY(mutex_) = false;   // the last write failed
    bool keepFile_ GUARDED_BY(mutex_) = false;  // a corrupt file that could not be moved aside is in place
    Stamp stamp_ GUARDED_BY(mutex_);
    Dictionary values_ GUARDED_BY(mutex_);
    std::map<std::string, std::optional<Value>, std::less<>> pending_ GUARDED_BY(mutex_);
};

}  // namespace foundation
