#pragma once
// VEDLedgerAccountData: the open event files of one account, at most one per log
// source, below the account's folder:
//
//   <accountLogDirectory>/<log source "%d">/<wall-clock milliseconds "%lld">
//
// A writer is made on first use of its log source and kept until it is removed or all
// are flushed (closed and forgotten); the next event then opens a new file. A new
// file's name is the current millisecond, or the next millisecond whose name is still
// free when a file of that name exists already (two files opened within one
// millisecond), so an event never fails for a name clash.
//
// Used only on the logger's serial queue.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class VEDLedgerWriter;

class VEDLedgerAccountData {
public:
    explicit VEDLedgerAccountData(std::string accountLogDirectory);  // initWithAccountLogDirectory

    std::shared_ptr<VEDLedgerWriter> writerForLogSource(int32_t logSource);
    void removeWriterForLogSource(int32_t logSource);
    void flushWriters();
    // "<directory>/<current milliseconds>", moved on to the first free millisecond.
    std::string filenameWithCurrentTimeInDirectory(const std::string& directory) const;

    const std::map<int32_t, std::shared_ptr<VEDLedgerWriter>>& logSourceToWriter() const { return logSourceToWriter_; }
    const std::string& accountLogDirectory() const { return accountLogDirectory_; }
    void setAccountLogDirectory(std::string directory) { accountLogDirectory_ = std::move(directory); }

private:
    std::map<int32_t, std::shared_ptr<VEDLedgerWriter>> logSourceToWriter_;
    std::string accountLogDirectory_;
};
