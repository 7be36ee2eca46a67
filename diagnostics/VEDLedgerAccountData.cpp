/*
 * Maps each log source of one account to the writer of its current file, and picks file names that
 * no existing file holds.
 */
#include "diagnostics/VEDLedgerAccountData.h"

#include "diagnostics/VEDLedgerTime.h"
#include "diagnostics/VEDLedgerWriter.h"
#include "platform/foundation/FileManager.h"

VEDLedgerAccountData::VEDLedgerAccountData(std::string accountLogDirectory)
    : accountLogDirectory_(std::move(accountLogDirectory)) {}

std::shared_ptr<VEDLedgerWriter> VEDLedgerAccountData::writerForLogSource(int32_t logSource) {
    // The reference is to the map's own slot, which [] creates as null on first use, so filling it
    // below also stores the writer.
    auto& writer = logSourceToWriter_[logSource];
    if (!writer) {
        const std::string directory = accountLogDirectory_ + "/" + std::to_string(logSource);
        writer = std::make_shared<VEDLedgerWriter>(filenameWithCurrentTimeInDirectory(directory));
    }
    return writer;
}

void VEDLedgerAccountData::removeWriterForLogSource(int32_t logSource) { logSourceToWriter_.erase(logSource); }

void VEDLedgerAccountData::flushWriters() {
    for (auto& [logSource, writer] : logSourceToWriter_) writer->close();
    logSourceToWriter_.clear();
}

std::string VEDLedgerAccountData::filenameWithCurrentTimeInDirectory(const std::string& directory) const {
    // The loop tries later names until one is free: with files 1000 and 1001 on disk at
    // millisecond 1000, it returns 1002.
    for (int64_t millis = CurrentTimeMillis();; ++millis) {
        std::string path = directory + "/" + std::to_string(millis);
        if (!foundation::FileManager::fileExistsAtPath(path)) return path;
    }
}
