/*
 * Turns a tree of Coding objects into nested dictionaries inside a binary property list, and reads
 * such dictionaries back. In writing, encodeNested() points fields_ at a fresh dictionary while an
 * object encodes itself, so the encode calls made by that object land in its own fields. In
 * reading, forRootOfClass() checks the envelope and the root's class, then hands out a reader over
 * a copy of the root's fields; nested objects get readers of their own. Both sides pass field keys
 * through escapedKey(), which keeps them apart from the layout's "$" keys. A field of the wrong
 * kind is remembered in failure_ and reported once decoding ends.
 */
#include "platform/foundation/KeyedArchiver.h"

#include <algorithm>

#include "platform/foundation/CocoaErrors.h"
#include "platform/foundation/Exception.h"

namespace foundation {
namespace {

constexpr std::string_view kArchiverKey = "$archiver";
constexpr std::string_view kArchiverName = "KeyedArchiver";
constexpr std::string_view kVersionKey = "$version";
constexpr int64_t kVersion = 1;
constexpr std::string_view kTopKey = "$top";
constexpr std::string_view kRootKey = "root";
constexpr std::string_view kClassKey = "$class";

// A leading "$" is doubled so that stored keys never meet the layout's own keys.
std::string escapedKey(std::string_view key) {
    // "$class" is stored as "$$class" and "name" stays "name", so different keys remain different.
    return key.starts_with('$') ? "$" + std::string(key) : std::string(key);
}

// The stored key back, or nullopt for a layout key (one "$" only).
std::optional<std::string> unescapedKey(std::string_view key) {
    // The order of the tests matters: "name" returns as it is, "$$class" gives back "$class", and
    // what is left has a single "$".
    if (!key.starts_with('$')) return std::string(key);
    if (key.starts_with("$$")) return std::string(key.substr(1));
    return std::nullopt;
}

// Doubles the "$" of dictionary keys at every depth, including dictionaries inside arrays, because
// a stored dictionary with a plain "$class" key would otherwise read back as an archived object.
Value escaped(const Value& value) {
    if (auto dictionary = value.dictionary()) {
        Dictionary result;
        for (const auto& [key, item] : *dictionary) result.emplace(escapedKey(key), escaped(item));
        return Value(std::move(result));
    }
    if (auto array = value.array()) {
        Array result;
        result.reserve(array->size());
        for (const auto& item : *array) result.push_back(escaped(item));
        return Value(std::move(result));
    }
    return value;
}

// Reverses escaped(). Entries under a layout key are left out, so an archived object met inside an
// array comes back as a plain dictionary without its "$class".
Value unescaped(const Value& value) {
    if (auto dictionary = value.dictionary()) {
        Dictionary result;
        for (const auto& [key, item] : *dictionary) {
            if (auto plain = unescapedKey(key)) result.emplace(std::move(*plain), unescaped(item));
        }
        return Value(std::move(result));
    }
    if (auto array = value.array()) {
        Array result;
        result.reserve(array->size());
        for (const auto& item : *array) result.push_back(unescaped(item));
        return Value(std::move(result));
    }
    return value;
}

// The test is reliable for stored values because escaped() has turned a "$class" key of their own
// into "$$class".
bool isArchivedObject(const Value& value) { return value.find(kClassKey) != nullptr; }

void setCorruptError(Error* error, const std::string& reason) {
    if (error) *error = Error::withDescription(NSCocoaErrorDomain, NSCoderReadCorruptError, reason);
}

}  // namespace

// ---- Writing ----

Data KeyedArchiver::archivedDataWithRootObject(const Coding& root) {
    KeyedArchiver archiver;
    Value archive(Dictionary{
        {std::string(kArchiverKey), Value(kArchiverName)},
        {std::string(kVersionKey), Value(kVersion)},
        {std::string(kTopKey), Value(Dictionary{{std::string(kRootKey), archiver.encodeNested(root)}})},
    });
    Error error;
    auto bytes = archive.toPropertyList(Value::PropertyListFormat::Binary, &error);
    if (!bytes) {
        // Writing has no error parameter, so a failed conversion is raised as an exception that
        // carries the property-list error's description.
        throw Exception(NSInvalidArchiveOperationException,
                        "an archived value has no property-list form: " + error.localizedDescription());
    }
    return std::move(*bytes);
}

Value KeyedArchiver::encodeNested(const Coding& object) {
    // The list holds the chain from the root to the object now being written, compared by address.
    // An object that is its own ancestor would recurse without end and is refused here; one
    // referenced from two sibling fields is not an ancestor and is written out twice.
    if (std::find(objectsInProgress_.begin(), objectsInProgress_.end(), &object) != objectsInProgress_.end()) {
        throw Exception(NSInvalidArchiveOperationException,
                        "object of class " + std::string(object.archiveClassName()) + " contains itself");
    }
    Dictionary fields{{std::string(kClassKey), Value(object.archiveClassName())}};
    // The outer dictionary is put back after the call, so that the parent's later fields do not go
    // into the child's dictionary.
    Dictionary* outer = fields_;
    fields_ = &fields;
    objectsInProgress_.push_back(&object);
    object.encodeWithCoder(*this);
    objectsInProgress_.pop_back();
    fields_ = outer;
    return Value(std::move(fields));
}

// Must be called from within encodeWithCoder, since fields_ is null until encodeNested() sets it.
// Writing a key twice keeps the last value.
void KeyedArchiver::encodeObject(const Value& value, std::string_view key) {
    if (value.isNull()) return;
    if (value.isObject()) {
        throw Exception(NSInvalidArchiveOperationException,
                        "an object reference cannot be archived (key " + std::string(key) + ")");
    }
    (*fields_)[escapedKey(key)] = escaped(value);
}

void KeyedArchiver::encodeObject(const Coding* object, std::string_view key) {
    if (!object) return;
    // encodeNested() has restored fields_ when it returns, so the assignment below stores the
    // child among its parent's fields.
    Value nested = encodeNested(*object);
    (*fields_)[escapedKey(key)] = std::move(nested);
}

void KeyedArchiver::encodeObjects(const std::vector<const Coding*>& objects, std::string_view key) {
    Array nested;
    for (const Coding* object : objects) {
        // Leaving out nulls shifts later entries: a, null, b is stored as a, b. An empty list is
        // still written, as an empty array, so its key counts as present.
        if (object) nested.push_back(encodeNested(*object));
    }
    (*fields_)[escapedKey(key)] = Value(std::move(nested));
}

// ---- Reading ----

std::optional<KeyedUnarchiver> KeyedUnarchiver::forRootOfClass(const Data& data, std::string_view className,
                                                               Error* error) {
    Error readError;
    auto archive = Value::fromPropertyList(data, &readError);
    if (!archive) {
        setCorruptError(error, "the data is not a property list: " + readError.localizedDescription());
        return std::nullopt;
    }
    const Value* archiver = archive->find(kArchiverKey);
    const Value* top = archive->find(kTopKey);
    // Guarded step by step because the bytes may be any property list, with or without "$top".
    const Value* root = top ? top->find(kRootKey) : nullptr;
    if (!archiver || archiver->stringOr() != kArchiverName || !root || !root->isDictionary()) {
        setCorruptError(error, "the data is not a keyed archive");
        return std::nullopt;
    }
    const Value* rootClass = root->find(kClassKey);
    if (!rootClass || !rootClass->isString()) {
        setCorruptError(error, "the archive's root object has no class");
        return std::nullopt;
    }
    // The names must match exactly; an archive of a derived class under its own name is refused.
    if (*rootClass->string() != className) {
        setCorruptError(
            error, "the archive's root object is of class " + *rootClass->string() + ", not " + std::string(className));
        return std::nullopt;
    }
    // The reader takes its own copy of the fields, because archive is destroyed on return.
    return KeyedUnarchiver(*root->dictionary());
}

std::optional<KeyedUnarchiver> KeyedUnarchiver::nestedOfClass(std::string_view key, std::string_view className) const {
    const Value* value = field(key);
    if (!value || !isArchivedObject(*value)) return std::nullopt;
    const Value* nestedClass = value->find(kClassKey);
    // Another class answers the same as an absent key, and failure_ is left alone, so a mismatch
    // here does not fail the whole reading.
    if (nestedClass->stringOr() != className) return std::nullopt;
    return KeyedUnarchiver(*value->dictionary());
}

std::vector<KeyedUnarchiver> KeyedUnarchiver::nestedArrayOfClass(std::string_view key,
                                                                 std::string_view className) const {
    std::vector<KeyedUnarchiver> nested;
    const Value* value = field(key);
    const Array* array = value ? value->array() : nullptr;
    if (!array) return nested;
    // Entries that are not objects of this class are passed over, so positions in the result may
    // differ from those in the stored array.
    for (const Value& item : *array) {
        if (isArchivedObject(item) && item.find(kClassKey)->stringOr() == className) {
            nested.push_back(KeyedUnarchiver(*item.dictionary()));
        }
    }
    return nested;
}

// Escapes the key as the writer did. Asking for "$class" therefore looks up "$$class" and cannot
// reach the layout's own entry. The pointer refers into fields_ and lives no longer than this
// reader.
const Value* KeyedUnarchiver::field(std::string_view key) const {
    auto found = fields_.find(escapedKey(key));
    return found == fields_.end() ? nullptr : &found->second;
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const { return field(key) != nullptr; }

std::optional<Value> KeyedUnarchiver::decodeObjectForKey(std::string_view key) const {
    const Value* value = field(key);
    if (!value) return std::nullopt;
    // Marks that an object is there without decoding it, since its class is not known at this
    // point.
    if (isArchivedObject(*value)) return Value(ObjectRef{});
    return unescaped(*value);
}

// Returns null both for an absent key and for a value of another kind, but only the latter sets
// failure_. The first failure is kept. The decode calls then answer false or 0, initWithCoder runs
// on to its end, and finish() discards its object and reports the reason.
const Value* KeyedUnarchiver::number(std::string_view key) const {
    const Value* value = field(key);
    if (value && !value->isNumber()) {
        if (!failure_) failure_ = "the value for key " + std::string(key) + " is not a number";
        return nullptr;
    }
    return value;
}

bool KeyedUnarchiver::decodeBoolForKey(std::string_view key) const {
    const Value* value = number(key);
    return value && value->boolValue();
}

int64_t KeyedUnarchiver::decodeInt64ForKey(std::string_view key) const {
    const Value* value = number(key);
    return value ? value->longLongValue() : 0;
}

void KeyedUnarchiver::fail(Error* error) const { setCorruptError(error, failure_.value_or("")); }

}  // namespace foundation
