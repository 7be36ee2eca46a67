#pragma once
// Folders of their own for tests, fuzz targets, tools and benchmarks. Header-only, so that
// programs that link nothing of testing/ (fuzz targets, benchmarks) can use it too.
//
// - TemporaryFolder: a fresh folder "<parent>/<prefix>-XXXXXX", removed with everything in
//   it when the object ends. The parent is the temporary directory (TMPDIR), or for
//   Medium::memory the folder VED_TEST_MEMORY_DIR names, else /dev/shm where the machine has it:
//   for work whose disk syncs would only make a test slow or a figure meaningless (kill
//   tests look at what a process leaves, not at what a power cut does). A folder that
//   cannot be made throws std::runtime_error (a test reports it as its failure).
// - ScratchContainer: a TemporaryFolder whose "container" subfolder is installed as the app
//   container's root (Container::rootForTesting) for the object's lifetime, so that the
//   keychain store, which lives beside the root, goes with the folder too.
// - useScratchContainerForProcess: one scratch container for the rest of the process,
//   removed at exit, for programs without fixtures (fuzz targets, benchmarks).
// Threads: made and ended on one thread, while nothing else uses the folder.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/foundation/Container.h"
#include "platform/foundation/ScopedOverride.h"

namespace vedtest {

enum class Medium { disk, memory };

// The variable naming the parent of Medium::memory folders (a test program's own, see testing/main).
inline constexpr const char kMemoryFolderVariable[] = "VED_TEST_MEMORY_DIR";

class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix, Medium medium = Medium::disk) {
        const char* memory = std::getenv(kMemoryFolderVariable);
        const std::filesystem::path parent = medium == Medium::disk ? std::filesystem::temp_directory_path()
                                             : memory && *memory    ? std::filesystem::path(memory)
                                             : std::filesystem::is_directory("/dev/shm")
                                                 ? std::filesystem::path("/dev/shm")
                                                 : std::filesystem::temp_directory_path();
        std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder in " + parent.string());
        path_ = std::move(pattern);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class ScratchContainer {
public:
    explicit ScratchContainer(std::string_view prefix, Medium medium = Medium::disk)
        : folder_(prefix, medium), root_(foundation::Container::rootForTesting(), folder_.path() + "/container") {}

    // The temporary folder, for the test's own files beside the container.
    const std::string& path() const { return folder_.path(); }

private:
    TemporaryFolder folder_;
    foundation::ScopedOverride<std::string> root_;
};

// The first call installs the container; later calls change nothing. Answers the folder.
inline const std::string& useScratchContainerForProcess(std::string_view prefix, Medium medium = Medium::disk) {
    // Never destroyed: background threads may still use the container while the process
    // exits, so only the folder goes, at exit.
    static const ScratchContainer* installed = [&] {
        auto* container = new ScratchContainer(prefix, medium);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(installed->path(), ignored);
        });
        return container;
    }();
    return installed->path();
}

}  // namespace vedtest
