/*
 * Encodes parameter dictionaries into requests and checks what each encoder leaves on them. The
 * URL encoder replaces the query, the JSON encoder fills the body, and on success both are
 * expected to set a Content-Type of application/json on a request that had none. The encoders
 * change the request in place and report failure by a line on the console, so the failure tests
 * capture the console before encoding and then check that the request was left without the new
 * data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/Console.h"
#include "app/Network/JSONParameterEncoder.h"
#include "app/Network/URLParameterEncoder.h"
#include "platform/foundation/URLComponents.h"

namespace {

foundation::URLRequest requestFor(std::string_view url) {
    return foundation::URLRequest(foundation::URL::fromString(url));
}

std::string bodyOf(const foundation::URLRequest& request) {
    const auto& body = request.httpBody();
    return body ? std::string(body->begin(), body->end()) : std::string("<none>");
}

// Form decoders commonly read a bare "+" in a query as a space, which would damage the phone
// number; hence %2B.
TEST(URLParameterEncoder, PlusTravelsAsPercent2BAndTheOldQueryGoes) {
    auto request = requestFor("https://central.test/customer/attestation?stale=1");
    URLParameterEncoder::encode(request, {{"type", "SSN"}, {"phone_number", "+15551234567"}});
    const auto& query = request.url()->query();
    ASSERT_TRUE(query);
    // Either order passes, so the test does not depend on how the dictionary orders its keys.
    EXPECT_TRUE(*query == "type=SSN&phone_number=%2B15551234567" || *query == "phone_number=%2B15551234567&type=SSN")
        << *query;
    EXPECT_EQ(request.url()->path(), "/customer/attestation");
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "application/json");
}

TEST(URLParameterEncoder, EncodesEachValueOnceSoItReadsBackExactly) {
    auto request = requestFor("https://central.test/q");
    // Holds the query's own separators, a space, a plus, a two-byte UTF-8 letter and a literal
    // "%41", which would read back as "A" if its percent sign were left unescaped.
    const std::string tricky = "a&b=c d+e%41[x]/?#\xC3\xA9";
    URLParameterEncoder::encode(request, {{"k&=", tricky}, {"n", 42}, {"r", 2.5}, {"list", foundation::Array{1, 2}}});
    auto items = foundation::URLComponents::fromURL(*request.url()).queryItems();
    ASSERT_TRUE(items);
    std::map<std::string, std::string> read;
    for (const auto& item : *items) read[item.name] = item.value.value_or("<none>");
    EXPECT_EQ(read["k&="], tricky);
    EXPECT_EQ(read["n"], "42");
    EXPECT_EQ(read["r"], "2.5");
    // An array has no form of its own in a query; it is sent as the text of its description.
    EXPECT_EQ(read["list"], foundation::Value(foundation::Array{1, 2}).description());
    const std::string& query = *request.url()->query();
    EXPECT_EQ(query.find('+'), std::string::npos) << query;
    EXPECT_NE(query.find("%2541"), std::string::npos) << query;  // "%" escaped once, not twice
    // A second pass would turn "%41" into "%2541" and then into "%252541", which this search would
    // find.
    EXPECT_EQ(query.find("%2525"), std::string::npos) << query;
}

TEST(URLParameterEncoder, EmptyDictionaryLeavesTheURLButSetsTheContentType) {
    auto request = requestFor("https://central.test/p?keep=1");
    URLParameterEncoder::encode(request, {});
    EXPECT_EQ(request.url()->absoluteString(), "https://central.test/p?keep=1");
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "application/json");

    // A Content-Type set beforehand is kept; the encoder's own value just fills a gap.
    auto typed = requestFor("https://central.test/p");
    typed.setValue("text/plain", "Content-Type");
    URLParameterEncoder::encode(typed, {{"a", "b"}});
    EXPECT_EQ(typed.valueForHTTPHeaderField("Content-Type"), "text/plain");
}

TEST(URLParameterEncoder, RequestWithoutURLPrintsMissingURLAndStaysUnchanged) {
    foundation::URLRequest request;
    ConsoleCapture console;
    URLParameterEncoder::encode(request, {{"a", "b"}});
    EXPECT_EQ(console.lines(), std::vector<std::string>{"missingURL"});
    EXPECT_FALSE(request.url());
    EXPECT_FALSE(request.valueForHTTPHeaderField("Content-Type"));
}

TEST(JSONParameterEncoder, BodyIsPrettyPrintedJSON) {
    auto request = requestFor("https://cm.test/queue");
    Parameters parameters{{"id", "15551234567"}, {"body", "Hi"}, {"nested", foundation::Dictionary{{"n", 1}}}};
    JSONParameterEncoder::encode(request, parameters);
    std::string body = bodyOf(request);
    // A line break is the sign of pretty printing; the content is compared after parsing, so key
    // order and spacing do not matter.
    EXPECT_NE(body.find('\n'), std::string::npos) << body;
    EXPECT_EQ(foundation::Value::fromJSON(body), foundation::Value(parameters));
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "application/json");
    EXPECT_EQ(request.url()->absoluteString(), "https://cm.test/queue");
}

TEST(JSONParameterEncoder, EmptyDictionaryGivesAnEmptyObject) {
    auto request = requestFor("https://cm.test/queue");
    JSONParameterEncoder::encode(request, {});
    EXPECT_EQ(bodyOf(request), "{}");
}

TEST(JSONParameterEncoder, UnwritableParametersPrintTheErrorAndLeaveNoBody) {
    auto request = requestFor("https://cm.test/queue");
    ConsoleCapture console;
    // JSON has no form for raw bytes or for NaN. Two unwritable values still give a single printed
    // line, and the header is left unset along with the body.
    JSONParameterEncoder::encode(request, {{"bytes", foundation::Data{1, 2}}, {"bad", std::nan("")}});
    EXPECT_EQ(console.lines().size(), 1u);
    EXPECT_FALSE(request.httpBody());
    EXPECT_TRUE(request.allHTTPHeaderFields().empty());
}

}  // namespace
