#pragma once
// A library's version text and its numbers: "major.minor.patch", with "-beta<n>" after the
// patch number for a beta ("4.2.0-beta3"). Numbers read as the platform's strings read
// them (leading digits, else 0); a text not of three dot-separated parts keeps every
// number 0. Plain value; parse is pure and callable from any thread.

#include <cstdint>
#include <string>
#include <string_view>

struct VEDLibraryVersion {
    std::string text;
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    int32_t beta = 0;

    bool isBeta() const { return beta > 0; }

    static VEDLibraryVersion parse(std::string_view text);
};
