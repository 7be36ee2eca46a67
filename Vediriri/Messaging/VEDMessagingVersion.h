#pragma once
// The cloud-messaging library's version, "4.1.1", and its numbers, parsed once per process
// (any thread): major.minor.patch, with "-beta<n>" after the patch number for a beta.

#include <cstdint>
#include <string>

inline constexpr const char kVEDMessagingLibraryVersion[] = "4.1.1";

const std::string& VEDMessagingCurrentLibraryVersion();
int32_t VEDMessagingCurrentLibraryVersionMajor();
int32_t VEDMessagingCurrentLibraryVersionMinor();
int32_t VEDMessagingCurrentLibraryVersionPatch();
bool VEDMessagingCurrentLibraryVersionIsBeta();
