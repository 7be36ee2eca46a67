#pragma once
// Account names as directory names of the event files. An account name becomes one path
// component: the characters that are not allowed in a URL (controls, space, non-ASCII
// bytes and "\"#%<>[\\]^`{|}") are percent-escaped as UTF-8, and so is "/", which would
// otherwise split the name into two components.

#include <optional>
#include <string>
#include <string_view>

std::string VEDLedgerEscapedAccountName(std::string_view account);
// Replaces every "%XX" by its byte; nullopt when an escape is malformed or the result is
// not UTF-8.
std::optional<std::string> VEDLedgerUnescapedAccountName(std::string_view component);
