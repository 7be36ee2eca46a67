/*
 * Lists the process's loaded images by walking the dynamic loader's program headers, filling in
 * the executable's path from /proc because the loader leaves it blank.
 */
#include "platform/runtime/LoadedImages.h"

#include <link.h>
#include <unistd.h>

#include <climits>

namespace runtime {
namespace {

std::string executablePath() {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length; a
    // failure gives an empty path.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

}  // namespace

std::vector<LoadedImage> loadedImages() {
    std::vector<LoadedImage> images;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* context) {
            auto& list = *static_cast<std::vector<LoadedImage>*>(context);
            // The loader names the executable with an empty string.
            std::string path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : std::string();
            // Returning 0 continues the walk.
            if (path.empty() && !list.empty()) return 0;  // the vDSO has no name either
            list.push_back({path.empty() ? executablePath() : path, std::uintptr_t(info->dlpi_addr)});
            return 0;
        },
        &images);
    return images;
}

}  // namespace runtime
