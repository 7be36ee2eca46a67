#pragma once
// Test-only support of the core. Production code never calls it.

#include <memory>
#include <string>

#include "platform/runtime/Class.h"

namespace vediriri_core {

// Back to a process without configured apps: no apps, empty library registry, default
// options and the Info.plist data-collection value read afresh, the logger front end
// restarted (analytics debug mode off), the shared analytics switch handed to analytics.
// Library classes registered at load time stay registered.
void resetForTesting();

// Registers a library class as its load-time hook would; at the end of the scope the
// class leaves the component registrants and the configurable classes again.
class ScopedLibraryRegistration {
public:
    ScopedLibraryRegistration(std::shared_ptr<runtime::Class> library, const std::string& name,
                              const std::string& version);
    ~ScopedLibraryRegistration();
    ScopedLibraryRegistration(const ScopedLibraryRegistration&) = delete;
    ScopedLibraryRegistration& operator=(const ScopedLibraryRegistration&) = delete;

private:
    std::shared_ptr<runtime::Class> library_;
};

}  // namespace vediriri_core
