/*
 * Turns the errno of a failed file operation into an error a person can read and a program can
 * test. The access kind and the errno give a Cocoa code, and that code, not the errno, selects the
 * sentence. The POSIX error is nested inside, so the exact errno survives where several share one
 * code.
 */
#include "platform/foundation/CocoaErrors.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace foundation {
namespace {

// Trailing slashes go first, so that "/a/b/" gives "b" and not an empty name. A path without a
// slash is its own name.
std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

long readCode(int posixCode) {
    switch (posixCode) {
        case ENOENT:
        // ENOTDIR means that a parent in the path is not a folder, so nothing can exist at that
        // path.
        case ENOTDIR: return NSFileReadNoSuchFileError;
        case EACCES:
        case EPERM: return NSFileReadNoPermissionError;
        default: return NSFileReadUnknownError;
    }
}

long writeCode(int posixCode) {
    switch (posixCode) {
        // A missing path has its own code for writes, 4, where a read reports 260; describe()
        // gives both the same sentence.
        case ENOENT: return NSFileNoSuchFileError;
        case EEXIST:
        case ENOTEMPTY: return NSFileWriteFileExistsError;
        case EACCES:
        case EPERM: return NSFileWriteNoPermissionError;
        case ENOSPC:
        case EDQUOT: return NSFileWriteOutOfSpaceError;
        case EROFS: return NSFileWriteVolumeReadOnlyError;
        default: return NSFileWriteUnknownError;
    }
}

// Of the codes that readCode and writeCode return, only NSFileWriteUnknownError reaches the
// default, so a code added to either needs its own case here unless that wording fits.
std::string describe(long code, const std::string& name) {
    const std::string quoted = "\u201c" + name + "\u201d";
    switch (code) {
        case NSFileNoSuchFileError:
        case NSFileReadNoSuchFileError: return "The file " + quoted + " doesn\u2019t exist.";
        case NSFileReadNoPermissionError:
            return "The file " + quoted + " couldn\u2019t be opened because you don\u2019t have permission to view it.";
        case NSFileWriteFileExistsError:
            return "The file " + quoted + " couldn\u2019t be saved because a file with the same name already exists.";
        case NSFileWriteNoPermissionError: return "You don\u2019t have permission to save the file " + quoted + ".";
        case NSFileWriteOutOfSpaceError:
            return "The file " + quoted + " couldn\u2019t be saved because there isn\u2019t enough space.";
        case NSFileWriteVolumeReadOnlyError:
            return "The file " + quoted + " couldn\u2019t be saved because the volume is read only.";
        case NSFileReadUnknownError: return "The file " + quoted + " couldn\u2019t be opened.";
        default: return "The file " + quoted + " couldn\u2019t be saved.";
    }
}

}  // namespace

Error posixError(int posixCode) {
    return Error::withDescription(NSPOSIXErrorDomain, posixCode, std::strerror(posixCode));
}

// For example, a read of "/a/b.txt" that fails with ENOENT gives code 260 and a sentence naming
// only “b.txt”, while NSFilePathErrorKey keeps the whole path.
Error fileError(FileAccess access, int posixCode, const std::string& path) {
    long code = access == FileAccess::Read ? readCode(posixCode) : writeCode(posixCode);
    Dictionary userInfo{
        {NSLocalizedDescriptionKey, Value(describe(code, lastComponent(path)))},
        {NSFilePathErrorKey, Value(path)},
        {NSUnderlyingErrorKey, Value::object(std::make_shared<Error>(posixError(posixCode)))},
    };
    return Error(NSCocoaErrorDomain, code, std::move(userInfo));
}

}  // namespace foundation
