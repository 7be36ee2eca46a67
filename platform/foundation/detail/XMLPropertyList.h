#pragma once
// The XML property-list form. Writing is done here (exact integers of both
// signednesses, reals in their shortest round-trip form, dates of any year);
// reading goes through libplist's XML parser after a nesting-depth and UTF-8 check,
// and its result is handed to the binary reader through libplist's binary writer,
// which keeps integers past the signed range apart from negative ones.

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace foundation::detail {

std::optional<Value> readXMLPropertyList(const Data& bytes, std::string& failure);
std::optional<Data> writeXMLPropertyList(const Value& value, std::string& failure);

}  // namespace foundation::detail
