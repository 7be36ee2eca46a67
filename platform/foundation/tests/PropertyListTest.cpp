/*
 * Checks that a Value survives a trip through both property list forms, XML and binary, and that
 * broken or oversized input ends in an Error instead of a crash. A shared sample document feeds
 * the round trips and the damage tests, while two helpers build binary files byte by byte where a
 * test needs an exact layout. Read failures carry code 3840 and write failures 3852. The two forms
 * differ in reach: binary keeps fractions of a second and control characters that XML cannot hold,
 * so several tests expect opposite results from them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

using foundation::Array;
using foundation::Data;
using foundation::Date;
using foundation::Dictionary;
using foundation::Error;
using foundation::Value;
using Format = foundation::Value::PropertyListFormat;

namespace {

Data bytesOf(std::string_view text) { return Data(text.begin(), text.end()); }

// Every kind a property list holds; dates in whole seconds, which both forms keep.
const Value& samplePropertyListDocument() {
    // Several entries aim at the binary layout. 200 fits one byte only if that byte is read as
    // unsigned. The 300-character string and the long key exceed 14, the largest count a marker
    // byte holds itself, so their lengths are stored separately. The repeated 1 and "two" give the
    // writer equal objects to share.
    static const Value document(Dictionary{
        {"true", Value(true)},
        {"false", Value(false)},
        {"zero", Value(0)},
        {"small", Value(200)},
        {"negative", Value(-1)},
        {"min", Value(std::numeric_limits<int64_t>::min())},
        {"max", Value(std::numeric_limits<int64_t>::max())},
        {"unsignedMax", Value(std::numeric_limits<uint64_t>::max())},
        {"unsignedBig", Value(uint64_t(1) << 63)},
        {"real", Value(0.1)},
        {"integralReal", Value(1.0)},
        {"negativeReal", Value(-2.5e-300)},
        {"string", Value("h\u00e9llo <&> \"q\" \xF0\x9F\x98\x80")},
        {"emptyString", Value("")},
        {"long string of more than fifteen characters", Value(std::string(300, 'x'))},
        {"data", Value(Data{0, 1, 2, 0xFF})},
        {"emptyData", Value(Data{})},
        {"date", Value(Date(1'700'000'000))},
        {"pastDate", Value(Date(-5'000'000'000.0))},  // 1811
        {"farDate", Value(Date(40'000'000'000.0))},   // 3237
        {"array", Value(Array{Value(1), Value("two"), Value(Array{}), Value(Dictionary{}), Value(1), Value("two")})},
        {"nested", Value(Dictionary{{"k", Value(Array{Value(2.5), Value(Dictionary{{"deep", Value(true)}})})}})},
    });
    return document;
}

}  // namespace

TEST(PropertyList, RoundTripKeepsKindsApartInBothForms) {
    for (Format format : {Format::XML, Format::Binary}) {
        Error error;
        auto bytes = samplePropertyListDocument().toPropertyList(format, &error);
        ASSERT_TRUE(bytes) << error.description();
        // Starts out as the wrong form, so the last check passes only if the reader really sets
        // it.
        Format detected = format == Format::XML ? Format::Binary : Format::XML;
        auto back = Value::fromPropertyList(*bytes, &error, &detected);
        ASSERT_TRUE(back) << error.description() << "\n" << std::string(bytes->begin(), bytes->end());
        EXPECT_EQ(*back, samplePropertyListDocument());
        EXPECT_EQ(detected, format);
    }
}

TEST(PropertyList, ScalarRootsAndSubSecondDates) {
    // A property list may have a scalar as its root without any flag, unlike the JSON reader.
    const Value roots[] = {Value(-1), Value(std::numeric_limits<uint64_t>::max()), Value("s"), Value(Data{})};
    for (Format format : {Format::XML, Format::Binary}) {
        for (const auto& root : roots) {
            auto bytes = root.toPropertyList(format);
            ASSERT_TRUE(bytes);
            EXPECT_EQ(Value::fromPropertyList(*bytes), root);
        }
    }
    // The binary form keeps a date's full double, before the reference date too.
    for (double seconds : {1'700'000'000.123456789, 978'307'199.75, -0.25, 978'307'200.25}) {
        // 978,307,200 is the reference date, the start of 2001 in UTC, counted in seconds from
        // 1970. The values lie a quarter second on either side of it, long after it, and just
        // before 1970. They are compared for exact equality, so even a rounding error in the
        // conversion would show.
        Value date{Date(seconds)};
        auto back = Value::fromPropertyList(*date.toPropertyList(Format::Binary));
        ASSERT_TRUE(back && back->isDate());
        EXPECT_EQ(back->date()->timeIntervalSince1970(), seconds);
    }
    // A NUL character has no XML form; the binary form keeps it.
    Value withNul(std::string("a\0b", 3));
    // The string was built with its length of 3 given, as a bare literal would have ended at the
    // NUL.
    EXPECT_EQ(Value::fromPropertyList(*withNul.toPropertyList(Format::Binary)), withNul);
    EXPECT_FALSE(withNul.toPropertyList(Format::XML));
    // The XML form keeps whole seconds (rounded down).
    auto xml = Value(Date(978'307'199.75)).toPropertyList(Format::XML);
    EXPECT_EQ(Value::fromPropertyList(*xml), Value(Date(978'307'199)));
}

TEST(PropertyList, ReadsIntegersBySignAndRange) {
    // The tag decides the kind, so <real>3</real> is a real although it has no fraction, unlike in
    // JSON. Integers beyond the int64_t range come back unsigned. The CF$UID dictionary gets no
    // special treatment, the tag inside the comment opens nothing, and the CDATA text keeps its
    // angle brackets.
    const char* text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
        "<integer>-1</integer><integer>18446744073709551615</integer><integer>9223372036854775807</integer>"
        "<integer>-9223372036854775808</integer><integer>9223372036854775808</integer><real>3</real>"
        "<dict><key>CF$UID</key><integer>4</integer></dict><!-- <array> --><string><![CDATA[<x>]]></string>"
        "</array></plist>";
    auto value = Value::fromPropertyList(bytesOf(text));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Value(Array{Value(-1), Value(std::numeric_limits<uint64_t>::max()),
                                  Value(std::numeric_limits<int64_t>::max()),
                                  Value(std::numeric_limits<int64_t>::min()), Value(uint64_t(1) << 63), Value(3.0),
                                  Value(Dictionary{{"CF$UID", Value(4)}}), Value("<x>")}));
}

TEST(PropertyList, WritingValuesWithoutPlistFormFails) {
    // Null is refused as the root and inside an array. Neither form may drop it quietly, as that
    // would shift the elements after it.
    const Value values[] = {
        Value(),
        Value(Array{Value(1), Value()}),
        Value(Dictionary{{"o", Value::object(std::make_shared<int>(1))}}),
        Value(Array{Value("\xC3\x28")}),
        Value(Dictionary{{"\xFF", Value(1)}}),
    };
    for (Format format : {Format::XML, Format::Binary}) {
        for (const auto& value : values) {
            Error error;
            EXPECT_FALSE(value.toPropertyList(format, &error)) << value.description();
            EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
            EXPECT_EQ(error.code, 3852);
        }
    }
}

TEST(PropertyList, XMLRefusesWhatItCannotCarryAndBinaryKeepsIt) {
    // XML 1.0 has no form for these characters, not even a character reference; strict
    // readers refuse a file that holds them raw.
    std::vector<std::string> outsideXML;
    // Leaves out tab, line feed and carriage return, the three control characters XML allows, so
    // 28 of the 31 values are kept. NUL is added separately because this loop starts at 1.
    for (char c = 1; c < 0x20; ++c) {
        if (c != '\t' && c != '\n' && c != '\r') outsideXML.push_back(std::string("a") + c + "b");
    }
    outsideXML.push_back(std::string("a\0b", 3));
    outsideXML.push_back("\xEF\xBF\xBE");  // U+FFFE
    outsideXML.push_back("\xEF\xBF\xBF");  // U+FFFF
    for (const auto& text : outsideXML) {
        SCOPED_TRACE(::testing::PrintToString(text));
        // Tried as a value and as a key, since both are written as text and need the same check.
        for (const Value& value : {Value(text), Value(Dictionary{{text, Value(1)}})}) {
            Error error;
            EXPECT_FALSE(value.toPropertyList(Format::XML, &error));
            EXPECT_EQ(error.code, 3852);
            EXPECT_EQ(Value::fromPropertyList(*value.toPropertyList(Format::Binary)), value);
        }
    }
    // Whitespace controls round-trip in XML, a carriage return too (escaped, as a reader
    // turns a raw one into a line feed).
    const Value whitespace(Dictionary{{"k\r\n\t", Value("line\r\nnext\tcolumn\r")}});
    auto xml = whitespace.toPropertyList(Format::XML);
    ASSERT_TRUE(xml);
    EXPECT_EQ(std::string(xml->begin(), xml->end()).find('\r'), std::string::npos);
    EXPECT_EQ(Value::fromPropertyList(*xml), whitespace);

    // Dates the XML form cannot name are refused, not written as another date.
    for (double seconds :
         {1e15, -1e15, 1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        Error error;
        // 1e15 seconds is more than 31 million years, far beyond a four-digit year; infinity and
        // NaN name no date at all.
        EXPECT_FALSE(Value(Array{Value(Date(seconds))}).toPropertyList(Format::XML, &error)) << seconds;
        EXPECT_EQ(error.code, 3852);
    }
}

namespace {

// A binary property list from raw objects (one-byte references and offsets unless the
// objects need more), with the trailer describing them.
Data binaryPlist(const std::vector<Data>& objects, uint64_t topObject = 0) {
    // The layout is header, objects, offset table, trailer, and a reference n means objects[n].
    // References are always one byte, so only the first 256 objects can be named.
    Data out = bytesOf("bplist00");
    std::vector<uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    uint64_t table = out.size();
    // The table starts behind all objects, so if its position fits one byte, each object's offset
    // does too. With two bytes, objects must start below 65,536, though the table itself may lie
    // further on because the trailer stores its position in eight bytes.
    uint8_t offsetSize = table < 256 ? 1 : 2;
    for (uint64_t offset : offsets) {
        // High byte first, as numbers in this format are big-endian.
        if (offsetSize == 2) out.push_back(uint8_t(offset >> 8));
        out.push_back(uint8_t(offset));
    }
    // Byte 6 holds the width of an offset and byte 7 the width of a reference. Three eight-byte
    // numbers follow, most significant byte first: the object count, the index of the root and the
    // position of the table.
    Data trailer(32, 0);
    trailer[6] = offsetSize;
    trailer[7] = 1;
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = uint8_t(uint64_t(objects.size()) >> (56 - 8 * i));
        trailer[16 + i] = uint8_t(topObject >> (56 - 8 * i));
        trailer[24 + i] = uint8_t(table >> (56 - 8 * i));
    }
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

}  // namespace

TEST(PropertyList, MalformedBinaryGivesReadError) {
    std::vector<Data> chain;  // each array holds the next one twice: 2^60 leaves once expanded
    // 0xA2 starts an array of two, and both references name the next object. The last array, at
    // index 59, points to object 60, the integer added below. Walking every path would take
    // practically forever although the file is tiny.
    for (uint8_t i = 0; i < 60; ++i) chain.push_back(Data{0xA2, uint8_t(i + 1), uint8_t(i + 1)});
    chain.push_back(Data{0x10, 0x01});
    std::vector<Data> deep;
    // The remainder keeps each index within one byte. It also makes object 249 point back to
    // object 0, so following the references from the root never reaches an end.
    for (int i = 0; i < 600; ++i) deep.push_back(Data{0xA1, uint8_t((i + 1) % 250)});

    // The upper half of a marker byte gives the kind, the lower half a count or size. A lower half
    // of 0xF means that an integer with the count follows: 0x5F 0x10 0x7F announces 127
    // characters, but one is there. 0x13 announces an eight-byte integer, yet a single byte
    // follows. The sixteen-byte integer holds 2^64, one more than uint64_t can.
    const Data inputs[] = {
        binaryPlist({Data{0xA1, 0x00}}),             // an array that contains itself
        binaryPlist({Data{0xA1, 0x05}}),             // a reference past the object table
        binaryPlist({Data{0x10, 0x01}}, 3),          // a top object past the table
        binaryPlist({Data{0x5F, 0x10, 0x7F, 'a'}}),  // a string longer than the data
        binaryPlist({Data{0x4F, 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),  // a huge data count
        binaryPlist({Data{0xD1, 0x01, 0x01}, Data{0x10, 0x01}}),                          // a non-string key
        binaryPlist({Data{0x13, 0x01}}),                                                  // an integer cut short
        binaryPlist({Data{0x00}}),                                                        // a null object
        binaryPlist({Data{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}),        // past 64 bits
        binaryPlist(chain),
        binaryPlist(deep),
        bytesOf("bplist00"),
        bytesOf("bplist00garbage garbage garbage garbage garbage"),
        bytesOf("garbage"),
        Data{},
    };
    for (const auto& input : inputs) {
        Error error;
        EXPECT_FALSE(Value::fromPropertyList(input, &error)) << std::string(input.begin(), input.end());
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
        EXPECT_EQ(error.code, 3840);
    }
    // A sound file from the same helper reads correctly, so the refusals above do not come from
    // the way it lays out files.
    EXPECT_EQ(Value::fromPropertyList(binaryPlist({Data{0xA1, 0x01}, Data{0x10, 0x07}})), Value(Array{Value(7)}));
}

// An array of `references` references to one data object of `size` bytes: each reference
// reads into a copy of the object.
Data sharedDataPlist(size_t references, size_t size) {
    // Writes a marker whose count follows as a two-byte integer, so 32768 becomes 0x80 0x00.
    // Counts above 65,535 would lose their upper bits.
    auto extendedCount = [](uint8_t marker, size_t count) {
        return Data{uint8_t(marker | 0x0F), 0x11, uint8_t(count >> 8), uint8_t(count)};
    };
    Data array = extendedCount(0xA0, references);
    // The file lists the array first and the data second, so each reference is 1. The file grows
    // with the sum of the two sizes, but what is read from it grows with their product.
    array.insert(array.end(), references, 0x01);
    Data data = extendedCount(0x40, size);
    data.insert(data.end(), size, 0xAB);
    return binaryPlist({array, data});
}

TEST(PropertyList, SharedObjectsExpandOnlyWithinABudgetOfBytes) {
    // 64 KB whose 32,768 references to one 32 KB object would read as 1 GB: refused at once.
    const Data expanding = sharedDataPlist(32768, 32768);
    // Guards the premise of the test: the file has 65,588 bytes, so the refusal must come from
    // what it would expand to and not from its own size.
    ASSERT_LT(expanding.size(), 66'000u);
    Error error;
    EXPECT_FALSE(Value::fromPropertyList(expanding, &error));
    EXPECT_EQ(error.code, 3840);

    // Sharing within reason reads back whole: a large object a few times, a small one
    // many times, as the writer shares equal objects.
    const Value repeated(Array(40, Value(Data(64 * 1024, 0x5A))));
    // Many references to a tiny object must not use up the budget either, so both the number of
    // copies and their size are tried.
    const Value many(Array(100'000, Value("same")));
    for (const Value& value : {repeated, many}) {
        auto bytes = value.toPropertyList(Format::Binary);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(Value::fromPropertyList(*bytes), value);
    }
    // 200 × 32 KB is about 6 MB from a file of some 33 KB. A reader that refused every large
    // expansion would fail here.
    auto fewCopies = Value::fromPropertyList(sharedDataPlist(200, 32768));
    ASSERT_TRUE(fewCopies && fewCopies->isArray());
    EXPECT_EQ(fewCopies->array()->size(), 200u);
}

TEST(PropertyList, DamagedBinaryNeverCrashes) {
    auto good = *samplePropertyListDocument().toPropertyList(Format::Binary);
    // The trailer sits at the very end, so a cut file has other bytes where the trailer is
    // expected, and no shorter prefix may pass as complete.
    for (size_t length = 0; length < good.size(); ++length) {
        Data truncated(good.begin(), good.begin() + std::ptrdiff_t(length));
        EXPECT_FALSE(Value::fromPropertyList(truncated)) << length;
    }
    // Starts behind the eight-byte header, so each damaged file is still taken for the binary
    // form.
    for (size_t i = 8; i < good.size(); ++i) {
        // Flipping 0x10 changes the kind in a marker byte but keeps its count: 0x51, a string of
        // one character, becomes 0x41, one byte of data.
        for (uint8_t replacement : {uint8_t(0x00), uint8_t(0xFF), uint8_t(good[i] ^ 0x10)}) {
            Data damaged = good;
            damaged[i] = replacement;
            Error error;
            auto value = Value::fromPropertyList(damaged, &error);
            // Damage can leave a readable file, for example when it only changes a letter inside a
            // string. Either outcome is fine, but a failure must carry the read error.
            EXPECT_TRUE(value || error.code == 3840);
        }
    }
}

TEST(PropertyList, MalformedXMLGivesReadError) {
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    // The tags are balanced, so only the depth of 600 gives a reason to refuse this text.
    std::string deep = header;
    for (int i = 0; i < 600; ++i) deep += "<array>";
    for (int i = 0; i < 600; ++i) deep += "</array>";
    deep += "</plist>";
    // The length of 28 covers the whole literal, which would otherwise end at its NUL. A "/>"
    // inside quotes must not close its tag; read that way, the outer array is still open at the
    // end. 0xD800 is half of a surrogate pair and no character by itself.
    const std::string inputs[] = {
        header + "<dict><key>a</key><integer>1</integer>",
        header + "<array><string>x</array></plist>",
        header + "<array></dict></plist>",
        header + "<string>\xC3\x28</string></plist>",
        header + "<string>a&#xD800;b</string></plist>",
        header + "<string>a&unknown;b</string></plist>",
        header + std::string("<string>a\0b</string></plist>", 28),
        header + "<array a=\"/>\"><array a='/>'></array></plist>",
        header + "<array><!-- never closed </array></plist>",
        header + "<dict><string>no key</string></dict></plist>",
        deep,
        "<",
        "   ",
    };
    for (const auto& input : inputs) {
        Error error;
        EXPECT_FALSE(Value::fromPropertyList(bytesOf(input), &error)) << input.substr(0, 120);
        EXPECT_EQ(error.code, 3840);
    }
    auto good = *samplePropertyListDocument().toPropertyList(Format::XML);
    // Each prefix stops more than ten bytes before the end, so the closing tag is cut. Stepping by
    // 7 keeps the number of readings low.
    for (size_t length = 0; length + 10 < good.size(); length += 7) {
        EXPECT_FALSE(Value::fromPropertyList(Data(good.begin(), good.begin() + std::ptrdiff_t(length)))) << length;
    }
}
