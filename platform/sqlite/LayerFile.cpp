/*
 * Forwards file operations to the method table of SQLite's default VFS. The constructor leaves
 * `file_` either null or pointing into `storage_`, and each later operation tests it before using
 * the table.
 */
#include "platform/sqlite/LayerFile.h"

namespace sqlite {

LayerFile::LayerFile(const std::string& path, int kind, Access access) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs) return;
    // The VFS states how large its file object is. Zeroing makes `pMethods` null until xOpen sets
    // it, and the vector must not be resized afterwards because `file_` points into it.
    storage_.assign(size_t(vfs->szOsFile), 0);
    auto* file = reinterpret_cast<sqlite3_file*>(storage_.data());
    int outFlags = 0;
    const int flags = access == Access::Read ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int result = vfs->xOpen(vfs, path.c_str(), file, flags | kind, &outFlags);
    // A file the layer did not open may still have methods to close it with.
    if (file->pMethods) file_ = file;
    if (result != SQLITE_OK && file_) {
        // Closed here and nulled, so isOpen() answers false and the destructor does not close it a
        // second time.
        file_->pMethods->xClose(file_);
        file_ = nullptr;
    }
}

LayerFile::~LayerFile() {
    // `storage_` is destroyed only after this body, so xClose still has its object.
    if (file_) file_->pMethods->xClose(file_);
}

std::optional<int64_t> LayerFile::size() const {
    sqlite3_int64 size = 0;
    if (!file_ || file_->pMethods->xFileSize(file_, &size) != SQLITE_OK) return std::nullopt;
    return size;
}

int LayerFile::readAt(void* into, int amount, int64_t offset) const {
    return file_ ? file_->pMethods->xRead(file_, into, amount, offset) : SQLITE_CANTOPEN;
}

int LayerFile::writeAt(const void* from, int amount, int64_t offset) const {
    return file_ ? file_->pMethods->xWrite(file_, from, amount, offset) : SQLITE_CANTOPEN;
}

int LayerFile::truncate(int64_t size) const {
    return file_ ? file_->pMethods->xTruncate(file_, size) : SQLITE_CANTOPEN;
}

int LayerFile::sync() const { return file_ ? file_->pMethods->xSync(file_, SQLITE_SYNC_NORMAL) : SQLITE_CANTOPEN; }

}  // namespace sqlite
