#pragma once
// What the benchmarks that touch the app container share: a container of their own in a
// temporary folder, installed for the rest of the process and removed at exit.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/Container.h"
#include "platform/foundation/ScopedOverride.h"

namespace benchsupport {

inline void useTemporaryContainer() {
    static const std::string* root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "ved-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        std::atexit([] { std::filesystem::remove_all(*root); });
        return new std::string(pattern);
    }();
    // Installed for the rest of the process: never ends.
    static const auto* installed =
        new foundation::ScopedOverride<std::string>(foundation::Container::rootForTesting(), *root);
    (void)installed;
}

}  // namespace benchsupport
