/*
 * Archives small Coding types to bytes and reads them back, checking which values, keys and
 * classes survive and which inputs are refused. Writing runs a type's encodeWithCoder, which
 * stores each field under a key; reading runs the static initWithCoder of the class asked for,
 * which fetches the same keys and may return null to refuse. The class name in the archive ties
 * the two sides together, so a type that gives another's name can write or read that other's
 * archives. Read failures are reported through an Error, write failures by an exception.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/foundation/CocoaErrors.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/KeyedArchiver.h"

using foundation::Array;
using foundation::Coding;
using foundation::Data;
using foundation::Date;
using foundation::Dictionary;
using foundation::Error;
using foundation::KeyedArchiver;
using foundation::KeyedUnarchiver;
using foundation::Value;

namespace {

// A leaf record: one required string, one flag.
struct Leaf : Coding {
    // Compared with the class name in the archive when a Leaf is asked for. Two local types
    // further down return it as well, so that their archives pass for a Leaf's.
    static constexpr const char kArchiveClassName[] = "Leaf";
    std::string name;
    bool flag = false;

    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(Value(name), "name");
        coder.encodeBool(flag, "flag");
    }
    static std::shared_ptr<Leaf> initWithCoder(const KeyedUnarchiver& coder) {
        auto name = coder.decodeObjectForKey("name");
        // A missing name, or one that is not text, makes the class refuse the object. The caller
        // then gets null with no error set.
        if (!name || !name->isString()) return nullptr;
        auto leaf = std::make_shared<Leaf>();
        leaf->name = *name->string();
        // A stored value that is no number fails the whole reading, with an error that names this
        // key.
        leaf->flag = coder.decodeBoolForKey("flag");
        return leaf;
    }
};

// A record with plain fields of every kind and a nested object; `fields` goes in as-is.
struct Holder : Coding {
    static constexpr const char kArchiveClassName[] = "Holder";
    Dictionary fields;
    std::shared_ptr<Leaf> child;
    // Borrowed, not owned: the object pointed to must stay alive until the archive has been
    // written. Being a plain pointer, it can also point back at its own holder.
    const Coding* extra = nullptr;  // written under "extra" when set

    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        // These keys share one level with "child" and "extra", so a test must not put a field
        // under either of those names.
        for (const auto& [key, value] : fields) coder.encodeObject(value, key);
        // Both this pointer and the next may be null, and archiving a holder must still succeed.
        coder.encodeObject(child, "child");
        coder.encodeObject(extra, "extra");
    }
    static std::shared_ptr<Holder> initWithCoder(const KeyedUnarchiver& coder) {
        auto holder = std::make_shared<Holder>();
        // Keys are looked up by name, not listed from the archive, so a field a test adds under a
        // new key is lost unless it is named here too. "missing" is asked for to show that a null
        // field leaves nothing to find.
        for (const char* key : {"string", "data", "date", "int", "big", "$class", "$$odd", "plain", "missing"}) {
            if (auto value = coder.decodeObjectForKey(key)) holder->fields[key] = *value;
        }
        holder->child = coder.decodeObjectOfClassForTesting<Leaf>("child");
        return holder;
    }
};

// Reads a Holder archive's "child" both as a plain value and as a Holder.
struct HolderProbe : Coding {
    // The same name as Holder's, so that a Holder archive can be read into this type. The probe is
    // used for reading only, which is why its encodeWithCoder writes nothing.
    static constexpr const char kArchiveClassName[] = "Holder";
    std::optional<Value> child;
    std::shared_ptr<Holder> childAsHolder;
    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encodeWithCoder(KeyedArchiver&) const override {}
    static std::shared_ptr<HolderProbe> initWithCoder(const KeyedUnarchiver& coder) {
        auto probe = std::make_shared<HolderProbe>();
        probe->child = coder.decodeObjectForKey("child");
        probe->childAsHolder = coder.decodeObjectOfClassForTesting<Holder>("child");
        return probe;
    }
};

}  // namespace

TEST(KeyedArchiver, RoundTripKeepsValuesKeysAndNestedObjects) {
    Holder holder;
    holder.fields = {
        {"string", Value("text")},
        {"data", Value(Data{0, 1, 0xFF})},
        {"date", Value(Date(1'700'000'000.5))},
        {"int", Value(int64_t(-7))},
        {"big", Value(uint64_t(18'446'744'073'709'551'615ull))},
        // Keys that look like the layout's own keys, at the top and inside a value.
        {"$class", Value("not a class")},
        {"$$odd", Value(1)},
        {"plain",
         Value(Dictionary{{"$class", Value("x")}, {"list", Value(Array{Value(Dictionary{{"$top", Value(2)}})})}})},
        {"missing", Value()},  // null is not written
    };
    holder.child = std::make_shared<Leaf>();
    holder.child->name = "leaf";
    holder.child->flag = true;

    Error error;
    auto back =
        KeyedUnarchiver::unarchivedObjectOfClass<Holder>(KeyedArchiver::archivedDataWithRootObject(holder), &error);
    ASSERT_TRUE(back) << error.description();
    Dictionary expected = holder.fields;
    // The reader skips keys it does not find, so the null field has to leave the expected set
    // before the two are compared.
    expected.erase("missing");
    EXPECT_EQ(back->fields, expected);
    ASSERT_TRUE(back->child);
    EXPECT_EQ(back->child->name, "leaf");
    EXPECT_TRUE(back->child->flag);
}

TEST(KeyedArchiver, NestedObjectReadsAsObjectKindAndOnlyAsItsOwnClass) {
    Holder holder;
    holder.child = std::make_shared<Leaf>();
    holder.child->name = "leaf";
    Leaf other;
    other.name = "other";
    // `other` lives on the stack until the test ends, which is long enough for the borrowed
    // pointer.
    holder.extra = &other;

    auto probe =
        KeyedUnarchiver::unarchivedObjectOfClass<HolderProbe>(KeyedArchiver::archivedDataWithRootObject(holder));
    ASSERT_TRUE(probe);
    ASSERT_TRUE(probe->child);
    // A nested object must not show its stored layout: asked for as a plain value, it has the
    // object kind and does not pass for a dictionary of its fields.
    EXPECT_TRUE(probe->child->isObject());
    EXPECT_FALSE(probe->child->isDictionary());
    // The child was stored as a Leaf, so asking for a Holder gives null and not a Holder filled
    // from a Leaf's keys.
    EXPECT_EQ(probe->childAsHolder, nullptr);
}

TEST(KeyedArchiver, ReadingRefusesWhatIsNotAnArchiveOfTheClassAsked) {
    Leaf leaf;
    leaf.name = "leaf";
    Data archive = KeyedArchiver::archivedDataWithRootObject(leaf);

    // Dereferences the result without a check, so it suits only values that have a binary property
    // list form.
    auto plist = [](const Value& value) { return *value.toPropertyList(Value::PropertyListFormat::Binary); };
    // Carries the outer keys of an archive and a root with a field, but the root does not say
    // which class it belongs to.
    Dictionary rootWithoutClass{{"$archiver", Value("KeyedArchiver")},
                                {"$version", Value(1)},
                                {"$top", Value(Dictionary{{"root", Value(Dictionary{{"name", Value("x")}})}})}};
    // The cases run from no bytes at all to a complete archive that belongs to a different class.
    // All of them must give the same domain and code, so a caller needs only one check.
    struct Case {
        const char* what;
        Data bytes;
    } cases[] = {
        {"empty", Data{}},
        {"garbage", Data{'n', 'o', 't', 0, 1, 2}},
        {"truncated archive", Data(archive.begin(), archive.begin() + archive.size() / 2)},
        {"plist that is no archive", plist(Value(Dictionary{{"name", Value("x")}}))},
        {"root without a class", plist(Value(rootWithoutClass))},
        {"root of another class", KeyedArchiver::archivedDataWithRootObject(Holder{})},
    };
    for (const auto& c : cases) {
        Error error;
        EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClass<Leaf>(c.bytes, &error), nullptr) << c.what;
        EXPECT_EQ(error.domain, foundation::NSCocoaErrorDomain) << c.what;
        EXPECT_EQ(error.code, foundation::NSCoderReadCorruptError) << c.what;
    }
    // The uncut archive still reads, so the truncated case failed because of the cut and not
    // because of what was archived.
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClass<Leaf>(archive));
}

TEST(KeyedArchiver, RefusedRootAndNonNumberFlagFailTheReading) {
    // Passes for a Leaf but writes no name, so Leaf::initWithCoder is reached and returns null.
    struct NamelessLeaf : Coding {
        std::string_view archiveClassName() const override { return Leaf::kArchiveClassName; }
        void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeBool(true, "flag"); }
    };
    // Writes a valid name so that the reading gets past Leaf's name check, then text where Leaf
    // asks for a boolean.
    struct TextFlagLeaf : Coding {
        std::string_view archiveClassName() const override { return Leaf::kArchiveClassName; }
        void encodeWithCoder(KeyedArchiver& coder) const override {
            coder.encodeObject(Value("leaf"), "name");
            coder.encodeObject(Value("yes"), "flag");
        }
    };
    Error refused;
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClass<Leaf>(KeyedArchiver::archivedDataWithRootObject(NamelessLeaf{}),
                                                             &refused),
              nullptr);
    // A null result can come with an unset error, so callers must test the returned pointer and
    // not the error alone.
    EXPECT_FALSE(refused) << "a refusal by the class is no read error";
    Error wrongKind;
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClass<Leaf>(KeyedArchiver::archivedDataWithRootObject(TextFlagLeaf{}),
                                                             &wrongKind),
              nullptr);
    EXPECT_NE(wrongKind.localizedDescription().find("flag"), std::string::npos);
}

TEST(KeyedArchiver, WritingWhatHasNoArchiveFormThrows) {
    Holder withObjectValue;
    // The wrapped object is a plain int with no encodeWithCoder, so there is nothing to write for
    // it.
    withObjectValue.fields = {{"object", Value::object(std::make_shared<int>(1))}};
    EXPECT_THROW(KeyedArchiver::archivedDataWithRootObject(withObjectValue), foundation::Exception);

    Holder containsItself;
    // Following this pointer would encode the same holder again without end. The writer has to
    // notice the loop and throw.
    containsItself.extra = &containsItself;
    EXPECT_THROW(KeyedArchiver::archivedDataWithRootObject(containsItself), foundation::Exception);
}
