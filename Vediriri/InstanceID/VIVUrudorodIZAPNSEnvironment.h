#pragma once
// Which APNs environment the app talks to, read from its provisioning profile
// ("embedded.mobileprovision" in the main bundle): the sandbox when the profile's
// "Entitlements" → "aps-environment" is "development", production otherwise. Every
// problem (a simulator, an unreadable file, no property list inside, no dictionary, no
// environment) ends in production, logged as an APNs configuration error; a file without
// a property list in it ends in production without a log line.
//
// The sandbox answer is decided once per process, on first use, from any thread.

#include <string>

inline constexpr const char kVIVUrudorodIZProvisioningProfileFileName[] = "embedded.mobileprovision";

// Reads and parses the profile on every call.
bool VIVUrudorodIZIsProductionApp();
// The negation of the process's first VIVUrudorodIZIsProductionApp answer.
bool VIVUrudorodIZIsSandboxApp();
// An error line (3014) when cloud messaging is present, else a debug line (3015).
void VIVUrudorodIZLogAPNSConfigurationError(const std::string& message);
