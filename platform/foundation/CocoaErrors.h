#pragma once
// The platform's error domains and the Cocoa error codes of file operations, with the
// mapping from an errno value to the code a file read or write reports.

#include <string>

#include "platform/foundation/Error.h"

namespace foundation {

inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* NSFilePathErrorKey = "NSFilePath";

enum CocoaErrorCode : long {
    NSFileNoSuchFileError = 4,
    NSFileReadUnknownError = 256,
    NSFileReadNoPermissionError = 257,
    NSFileReadCorruptFileError = 259,
    NSFileReadNoSuchFileError = 260,
    NSFileWriteUnknownError = 512,
    NSFileWriteNoPermissionError = 513,
    NSFileWriteFileExistsError = 516,
    NSFileWriteOutOfSpaceError = 640,
    NSFileWriteVolumeReadOnlyError = 642,
    NSFormattingError = 2048,  // also a regular expression that does not compile
};

enum class FileAccess { Read, Write };

// A Cocoa file error for a failed operation on `path` with errno `posixCode`: the code
// that the platform reports for that errno (a read and a write differ), the path under
// NSFilePathErrorKey, a readable description and the POSIX error under NSUnderlyingErrorKey.
Error fileError(FileAccess access, int posixCode, const std::string& path);

// An error of NSPOSIXErrorDomain with the errno and strerror's text.
Error posixError(int posixCode);

}  // namespace foundation
