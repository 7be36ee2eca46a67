/*
 * Checks how a Value holding a shared C++ object describes itself: with the object's own
 * description() when its type has one, otherwise with a placeholder built around a hexadecimal
 * number.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/foundation/Error.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Value.h"

namespace vedtest {
namespace {

using foundation::Value;

struct Described {
    std::string description() const { return "described"; }
};
struct Opaque {};

TEST(ValueObjectDescription, AnObjectWithADescriptionPrintsIt) {
    EXPECT_EQ(Value::object(std::make_shared<Described>()).description(), "described");
    auto error = std::make_shared<foundation::Error>("domain", 7);
    EXPECT_EQ(Value::object(error).description(), error->description());
    EXPECT_EQ(foundation::format("%@", Value(foundation::Array{Value::object(std::make_shared<Described>())})),
              "(\n    described\n)");
    // The digits differ from run to run, so only the shape is matched.
    EXPECT_THAT(Value::object(std::make_shared<Opaque>()).description(),
                ::testing::MatchesRegex("<object: 0x[0-9a-f]+>"));
}

}  // namespace
}  // namespace vedtest
