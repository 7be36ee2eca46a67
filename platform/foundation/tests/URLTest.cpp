/*
 * Checks how the foundation URL types parse text, split it into parts, percent-encode and decode,
 * rebuild a URL from components and carry request headers. Parsing and decoding report bad input
 * with an empty result, while the setters of URLComponents throw an Exception when handed a
 * malformed scheme or encoded query. The table-driven tests stream the input text into their
 * assertions, so a failure names its row. Each test builds its own objects, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/URLComponents.h"
#include "platform/foundation/URLRequest.h"

namespace vedtest {
namespace {

using namespace ::foundation;

TEST(URLTest, RefusesTextsThatAreNoURL) {
    for (const char* text : {"",
                             " ",
                             "https://host name",
                             "https://host/a b",
                             "https://host/ä",
                             "https://host/%",
                             "https://host/%4",
                             "https://host/%zz",
                             "https://host/<",
                             "https://host/{x}",
                             "https://host/a|b",
                             "https://host/\"",
                             "https://host/a\\b",
                             "https://host/#a#b",
                             "https://host/[x]",
                             "https://host:port/",
                             "https://host:70000/",
                             "https://[::1/",
                             "https://host/\n",
                             "https://host/`",
                             "http://a:b:/x",
                             "http://a:b:80/x",
                             "http://u@a::/x",
                             "http://::1/"}) {
        EXPECT_FALSE(URL::fromString(text)) << '"' << text << '"';
        EXPECT_FALSE(URLComponents::fromString(text)) << '"' << text << '"';
    }
}

TEST(URLTest, SplitsTheParts) {
    struct Case {
        const char* text;
        std::optional<std::string> scheme, host;
        std::optional<int> port;
        std::string path;
        std::optional<std::string> query, fragment;
    };
    // The parts are expected as written, not decoded or tidied: "%2B1" stays encoded in the query,
    // "//queue" keeps both slashes and "[::1]" keeps its brackets. Without a scheme the whole text
    // is the path, so "example.com" gives no host.
    const Case cases[] = {
        {"https://example.com", "https", "example.com", {}, "", {}, {}},
        {"https://example.com/", "https", "example.com", {}, "/", {}, {}},
        {"http://127.0.0.1:8080/customer?id=1&x=%2B1#top", "http", "127.0.0.1", 8080, "/customer", "id=1&x=%2B1",
         "top"},
        {"https://user:pw@host:443//queue?", "https", "host", 443, "//queue", "", {}},
        {"http://[::1]:99/a", "http", "[::1]", 99, "/a", {}, {}},
        {"http://host:/a", "http", "host", {}, "/a", {}, {}},
        {"example.com", {}, {}, {}, "example.com", {}, {}},
        {"/customer/attestation", {}, {}, {}, "/customer/attestation", {}, {}},
        {"mailto:someone@example.com", "mailto", {}, {}, "someone@example.com", {}, {}},
        {"https://", "https", "", {}, "", {}, {}},
    };
    for (const auto& c : cases) {
        auto url = URL::fromString(c.text);
        // Stops the test here on a refused text, since the lines below dereference the optional.
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->port(), c.port) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
        EXPECT_EQ(url->query(), c.query) << c.text;
        EXPECT_EQ(url->fragment(), c.fragment) << c.text;
    }
    // User and password have no column in the table, so they are checked apart.
    auto withUser = URL::fromString("https://user:pw@host/");
    EXPECT_EQ(withUser->user(), "user");
    EXPECT_EQ(withUser->password(), "pw");
}

TEST(PercentEncodingTest, EncodesEveryByteOutsideTheSet) {
    const auto& host = CharacterSet::URLHostAllowedCharacterSet();
    EXPECT_EQ(percentEncode("+15551234", host), "+15551234");
    EXPECT_EQ(percentEncode("AZaz09-._~!$&'()*+,;=:[]", host), "AZaz09-._~!$&'()*+,;=:[]");
    // Encoding works on UTF-8 bytes, so "é" becomes two escapes, %C3%A9. The percent sign is
    // escaped too, which means that encoding a text twice changes it again.
    EXPECT_EQ(percentEncode("a b/?#@%é", host), "a%20b%2F%3F%23%40%25%C3%A9");
    // The sets differ by part: a query may hold "/", "?" and "@" bare, which the host set escapes,
    // and the path set escapes ";".
    EXPECT_EQ(percentEncode("a b/?@[", CharacterSet::URLQueryAllowedCharacterSet()), "a%20b/?@%5B");
    EXPECT_EQ(percentEncode("a;b", CharacterSet::URLPathAllowedCharacterSet()), "a%3Bb");

    // Hex digits are accepted in lower case as well; a single bad escape makes the whole result
    // empty.
    EXPECT_EQ(percentDecode("a%20b%2f%C3%A9"), "a b/é");
    EXPECT_FALSE(percentDecode("%"));
    EXPECT_FALSE(percentDecode("%2"));
    EXPECT_FALSE(percentDecode("%zz"));
    EXPECT_FALSE(percentDecode("%FF"));  // not UTF-8
}

TEST(URLComponentsTest, QueryItemsEncodeOnceAndKeepPlus) {
    auto components = URLComponents::fromString("https://central.example/customer/attestation?old=1");
    ASSERT_TRUE(components);
    // An empty list leaves an empty query, whereas std::nullopt, used at the end of this test,
    // removes the query and its "?".
    components->setQueryItemsForTesting(std::vector<URLQueryItem>{});
    EXPECT_EQ(components->percentEncodedQueryForTesting(), "");
    // Takes plain text and encodes it. In a value "&" becomes %26 but "+" and "=" stay; in a name
    // "=" becomes %3D, since it would end the name. An item without a value is written without
    // "=".
    components->setQueryItemsForTesting(
        std::vector<URLQueryItem>{{"type", "SSN"}, {"phone_number", "+1555 1&2=3"}, {"a=b", std::nullopt}});
    EXPECT_EQ(components->percentEncodedQueryForTesting(), "type=SSN&phone_number=+1555%201%262=3&a%3Db");
    auto items = components->queryItems();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 3u);
    // Reading back has to split at the separators before decoding, and at the first "=" only, or
    // "1&2=3" would fall apart into further items.
    EXPECT_EQ((*items)[1], (URLQueryItem{"phone_number", "+1555 1&2=3"}));
    EXPECT_EQ((*items)[2], (URLQueryItem{"a=b", std::nullopt}));

    // Takes text that is already encoded, so %2B is not turned into %252B. This is the way to send
    // a plus sign escaped, as the plain setter leaves "+" bare.
    components->setPercentEncodedQueryItems(std::vector<URLQueryItem>{{"phone_number", "%2B1555"}});
    EXPECT_EQ(components->url()->absoluteString(), "https://central.example/customer/attestation?phone_number=%2B1555");
    // A bare "&" in an encoded value would start a new item, so it is refused instead of being
    // quietly escaped.
    EXPECT_THROW(components->setPercentEncodedQueryItems(std::vector<URLQueryItem>{{"x", "a&b"}}), Exception);
    EXPECT_THROW(components->setPercentEncodedQueryForTesting("a b"), Exception);
    EXPECT_THROW(components->setPercentEncodedQueryForTesting("%zz"), Exception);
    components->setPercentEncodedQueryForTesting("x=%2B1");
    EXPECT_EQ(components->query(), "x=+1");
    components->setQueryItemsForTesting(std::nullopt);
    EXPECT_EQ(components->string(), "https://central.example/customer/attestation");
}

TEST(URLComponentsTest, BuildsURLsFromParts) {
    EXPECT_FALSE(URLComponents::fromString("https://host name/"));
    auto components = URLComponents::fromString("https://bank.example//customer");
    ASSERT_TRUE(components);
    EXPECT_EQ(components->path(), "//customer");
    EXPECT_EQ(components->url()->absoluteString(), "https://bank.example//customer");

    URLComponents built;
    built.setSchemeForTesting("http");
    built.setHostForTesting("127.0.0.1");
    built.setPortForTesting(8080);
    // The plain setters encode by themselves: the space in the path and in the fragment comes out
    // as %20.
    built.setPathForTesting("/a b");
    built.setFragmentForTesting("x y");
    EXPECT_EQ(built.string(), "http://127.0.0.1:8080/a%20b#x%20y");
    // With a host set, a path without a leading slash would run into the port, as in
    // "8080relative", so no URL is given.
    built.setPathForTesting("relative");
    EXPECT_FALSE(built.url());
    EXPECT_THROW(built.setSchemeForTesting("1http"), Exception);
    EXPECT_FALSE(URLComponents().url());
}

TEST(URLTest, FileURLsKeepAnyPathAndGiveItBack) {
    // In a path "?", "#" and "%" are ordinary characters, but in a URL they have a meaning. They
    // must be escaped on the way in and restored by fileSystemPath(), or "/tmp/x?y#z" would lose
    // its end.
    for (const char* path : {"/tmp/a b/c:d%e.png", "/tmp/x?y#z", "/tmp/ünï", "/"}) {
        URL url = URL::fileURLWithPath(path);
        EXPECT_TRUE(url.isFileURL()) << path;
        EXPECT_EQ(url.host(), "") << path;
        EXPECT_EQ(url.fileSystemPath(), path) << path;
    }
    EXPECT_FALSE(URL::fromString("https://host/a")->fileSystemPath());
}

TEST(URLTest, LastPathComponentIsDecodedAndIgnoresTrailingSlashes) {
    // Query and fragment are cut off first. A path of only "/" answers "/", a missing path answers
    // "", and so does %FF, which does not decode to UTF-8.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"https://host/a/picture.png?size=2#top", "picture.png"},
        {"https://host/a/b/", "b"},
        {"https://host/a%20b.txt", "a b.txt"},
        {"https://host/", "/"},
        {"https://host", ""},
        {"https://host/%FF", ""},
    };
    for (const auto& [text, component] : cases)
        EXPECT_EQ(URL::fromString(text)->lastPathComponent(), component) << text;
}

TEST(URLRequestTest, DefaultsAndCaseInsensitiveHeaders) {
    URLRequest request(URL::fromString("https://host/path"),
                       URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData, 10);
    EXPECT_EQ(request.httpMethod(), "GET");
    EXPECT_EQ(request.timeoutInterval(), 10);
    EXPECT_FALSE(request.httpBody());
    EXPECT_EQ(request.description(), "https://host/path");
    request.setValue("application/json", "Content-Type");
    // Replaces the value set under the other spelling, while addValueForTesting joins values with
    // a comma.
    request.setValue("text/plain", "content-type");
    request.addValueForTesting("a", "Accept");
    request.addValueForTesting("b", "ACCEPT");
    EXPECT_EQ(request.valueForHTTPHeaderField("CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(request.valueForHTTPHeaderField("accept"), "a,b");
    // Four calls leave two fields, and the first keeps the spelling it was first set with.
    ASSERT_EQ(request.allHTTPHeaderFields().fields().size(), 2u);
    EXPECT_EQ(request.allHTTPHeaderFields().fields()[0].first, "Content-Type");
    request.setValue(std::nullopt, "CONTENT-type");
    EXPECT_FALSE(request.valueForHTTPHeaderField("Content-Type"));
    EXPECT_EQ(URLRequest().description(), "(null)");
}

}  // namespace
}  // namespace vedtest
