#pragma once
// The images (the executable and shared objects) loaded into the process.

#include <cstdint>
#include <string>
#include <vector>

namespace runtime {

struct LoadedImage {
    std::string path;  // absolute path as the loader knows it; the executable's resolved path
    std::uintptr_t baseAddress = 0;
};

// In load order: the executable first, then every shared object the loader lists.
std::vector<LoadedImage> loadedImages();

}  // namespace runtime
