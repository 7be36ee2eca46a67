#pragma once
// VEDLedgerWriter: one open event file. A file is a plain sequence of records, each the
// byte length of a serialized LogEvent as a base-128 varint (1 to 5 bytes, least
// significant group first) followed by the event's bytes, so the file is a stream of
// length-delimited LogEvents and can be uploaded whole.
//
// Creating a writer creates the file's folder (with its parents) and the file itself,
// exclusively (it must not exist yet), for writing only, with mode 0600. A writer whose
// file could not be created has fd -1 (both failures are logged, I-COR000015 and
// I-COR000016) and every write through it fails.
//
// writeLogEvent appends one record with one write call and answers whether all of it was
// written. A record that is only partly written is cut off again (the file is truncated
// to the end of the last whole record). A process that ends in the middle of a write can
// still leave a cut-off record; readers drop it (VEDLedgerRecords.h).
//
// A writer is used by one thread (queue) at a time; it closes its file when destroyed.

#include <cstdint>
#include <memory>
#include <string>

class LDGPBLogEvent;

class VEDLedgerWriter {
public:
    explicit VEDLedgerWriter(const std::string& path);  // initWithPath
    ~VEDLedgerWriter();
    VEDLedgerWriter(const VEDLedgerWriter&) = delete;
    VEDLedgerWriter& operator=(const VEDLedgerWriter&) = delete;

    // Closes the file if open; calling it again does nothing.
    void close();
    bool writeLogEvent(const std::shared_ptr<LDGPBLogEvent>& event);

    int32_t fd() const { return fd_; }
    void setFd(int32_t fd) { fd_ = fd; }
    // The bytes of whole records written through this writer.
    uint64_t numBytes() const { return numBytes_; }
    void setNumBytes(uint64_t numBytes) { numBytes_ = numBytes; }

private:
    bool writeAll(const uint8_t* bytes, size_t size);

    int32_t fd_ = -1;
    uint64_t numBytes_ = 0;
};
