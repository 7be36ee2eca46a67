#pragma once
// Keyed archiving: an object tree written as a binary property list, one dictionary of
// keyed fields per object, each object tagged with its class name so that a reader can
// refuse an archive whose root is of another class.
//
// An archivable class implements Coding (its class name and encodeWithCoder) and, to be
// read back, provides
//     static constexpr const char kArchiveClassName[] = "...";
//     static std::shared_ptr<T> initWithCoder(const KeyedUnarchiver& coder);   // null refuses
//
//     Data bytes = KeyedArchiver::archivedDataWithRootObject(record);
//     auto back = KeyedUnarchiver::unarchivedObjectOfClass<Record>(bytes, &error);
//
// Archive layout: {"$archiver": "KeyedArchiver", "$version": 1, "$top": {"root": object}},
// an object being {"$class": name, field...}. Field keys and the keys of dictionaries
// stored as values are kept apart from the "$" keys of the layout by doubling a leading
// "$". Plain values (strings, numbers, data, dates, arrays, dictionaries) are stored as
// they are; a null value or a null object is not written and decodes as absent.
//
// Reading never throws on bad bytes: it answers null with an error (NSCocoaErrorDomain,
// NSCoderReadCorruptError) for bytes that are not an archive, a root of another class or
// a field of the wrong kind asked for as a number. A root that its class refuses (its
// initWithCoder answers null) gives null and leaves the error untouched, as the
// platform's unarchiver does.
// Writing a value with no property-list form, or an object that contains itself, is a
// programming error (foundation::Exception, NSInvalidArchiveOperationException).

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace foundation {

inline constexpr const char* NSInvalidArchiveOperationException = "NSInvalidArchiveOperationException";
inline constexpr long NSCoderReadCorruptError = 4864;

class KeyedArchiver;
class KeyedUnarchiver;

// An object that can be written to a keyed archive.
class Coding {
public:
    virtual ~Coding() = default;
    // The class name recorded in the archive.
    virtual std::string_view archiveClassName() const = 0;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

class KeyedArchiver {
public:
    // The archive whose root object is `root`.
    static Data archivedDataWithRootObject(const Coding& root);

    // A plain value under `key`; null writes nothing.
    void encodeObject(const Value& value, std::string_view key);
    // A nested object under `key`; null writes nothing.
    void encodeObject(const Coding* object, std::string_view key);
    void encodeObject(const std::shared_ptr<const Coding>& object, std::string_view key) {
        encodeObject(object.get(), key);
    }
    // An array of nested objects under `key`, in order (null entries are left out).
    void encodeObjects(const std::vector<const Coding*>& objects, std::string_view key);
    void encodeBool(bool value, std::string_view key) { encodeObject(Value(value), key); }
    void encodeInt64(int64_t value, std::string_view key) { encodeObject(Value(value), key); }

private:
    KeyedArchiver() = default;
    Value encodeNested(const Coding& object);

    Dictionary* fields_ = nullptr;                  // the object being written
    std::vector<const Coding*> objectsInProgress_;  // to catch an object that contains itself
};

class KeyedUnarchiver {
public:
    // The root object decoded as a T, or null with the error (see above).
    template <class T>
    requires std::derived_from<T, Coding>
    static std::shared_ptr<T> unarchivedObjectOfClass(const Data& data, Error* error = nullptr) {
        std::optional<KeyedUnarchiver> coder = forRootOfClass(data, T::kArchiveClassName, error);
        if (!coder) return nullptr;
        return coder->finish(T::initWithCoder(*coder), error);
    }

    bool containsValueForKey(std::string_view key) const;
    // The plain value under `key`; nullopt when absent. A nested object answers a value of
    // kind Object with no reference (ask for it with decodeObjectOfClassForTesting).
    std::optional<Value> decodeObjectForKey(std::string_view key) const;
    // Numbers under `key`; false / 0 when absent. Another kind fails the whole reading.
    bool decodeBoolForKey(std::string_view key) const;
    int64_t decodeInt64ForKey(std::string_view key) const;
    // The nested object under `key` as a T: null when absent, of another class or refused.
    template <class T>
    requires std::derived_from<T, Coding> std::shared_ptr<T> decodeObjectOfClassForTesting(std::string_view key)
    const {
        std::optional<KeyedUnarchiver> nested = nestedOfClass(key, T::kArchiveClassName);
        if (!nested) return nullptr;
        auto object = T::initWithCoder(*nested);
        if (nested->failure_) failure_ = nested->failure_;
        return failure_ ? nullptr : object;
    }

    // The nested objects of an array under `key` that are T and that T accepts, in order;
    // empty when the key is absent or holds no array.
    template <class T>
    requires std::derived_from<T, Coding> std::vector<std::shared_ptr<T>> decodeObjectsOfClass(std::string_view key)
    const {
        std::vector<std::shared_ptr<T>> objects;
        for (auto& nested : nestedArrayOfClass(key, T::kArchiveClassName)) {
            auto object = T::initWithCoder(nested);
            if (nested.failure_) {
                failure_ = nested.failure_;
                return {};
            }
            if (object) objects.push_back(std::move(object));
        }
        return objects;
    }

private:
    explicit KeyedUnarchiver(Dictionary fields) : fields_(std::move(fields)) {}
    std::vector<KeyedUnarchiver> nestedArrayOfClass(std::string_view key, std::string_view className) const;
    [[nodiscard]] static std::optional<KeyedUnarchiver> forRootOfClass(const Data& data, std::string_view className,
                                                                       Error* error);
    [[nodiscard]] std::optional<KeyedUnarchiver> nestedOfClass(std::string_view key, std::string_view className) const;
    const Value* field(std::string_view key) const;
    const Value* number(std::string_view key) const;
    template <class T>
    std::shared_ptr<T> finish(std::shared_ptr<T> object, Error* error) const {
        if (failure_) {
            fail(error);
            return nullptr;
        }
        return object;
    }
    void fail(Error* error) const;

    Dictionary fields_;
    mutable std::optional<std::string> failure_;  // why the reading failed, once it has
};

}  // namespace foundation
