// Value::fromJSON: nlohmann-json's event parser builds the Value directly, so 64-bit
// integers never pass through a double and the nesting depth stays bounded.

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/detail/NestingLimit.h"
#include "platform/foundation/detail/SerialisationError.h"

namespace foundation {

namespace {

// Receives the parser's events and assembles the tree with a stack of unfinished containers. For
// {"a":[1]}, key() stores "a", start_array() pushes an array, 1 is added to it, and end_array()
// pops the array and stores it in the object under "a". A callback that returns false stops the
// parse.
class ValueBuilder {
public:
    using json = nlohmann::json;

    bool null() { return add(Value()); }
    bool boolean(bool v) { return add(Value(v)); }
    bool number_integer(json::number_integer_t v) { return add(Value(int64_t(v))); }
    bool number_unsigned(json::number_unsigned_t v) {
        // Non-negative numbers that fit the signed range are plain integers.
        if (v <= uint64_t(std::numeric_limits<int64_t>::max())) return add(Value(int64_t(v)));
        // Reached from 9223372036854775808 upwards, one past the largest int64_t.
        return add(Value(uint64_t(v)));
    }
    bool number_float(json::number_float_t v, const json::string_t&) { return add(Value(double(v))); }
    bool string(json::string_t& v) { return add(Value(std::move(v))); }
    // JSON text has no binary form, but the parser's interface requires this callback.
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(Value(Dictionary{})); }
    bool key(json::string_t& k) {
        keys_.push_back(std::move(k));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value(Array{})); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& exception) {
        return fail(exception.what());
    }

    std::optional<Value> root;
    std::string failure;

private:
    // Keeps the first reason, and its false result is what the callbacks hand back to stop the
    // parser.
    bool fail(std::string reason) {
        if (failure.empty()) failure = std::move(reason);
        return false;
    }
    bool open(Value container) {
        // Checked before the push, so at most kMaximumNestingDepth containers are open at once.
        if (open_.size() >= detail::kMaximumNestingDepth) return fail("JSON text nested too deeply");
        open_.push_back(std::move(container));
        return true;
    }
    bool close() {
        // The container must leave the stack before add() runs, or add() would take it for its own
        // parent.
        Value finished = std::move(open_.back());
        open_.pop_back();
        return add(std::move(finished));
    }
    bool add(Value value) {
        // With no container open the value is the whole document.
        if (open_.empty()) {
            root = std::move(value);
            return true;
        }
        Value& parent = open_.back();
        if (auto array = parent.mutableArray()) {
            array->push_back(std::move(value));
        } else {
            // Of a repeated key, the last occurrence wins.
            (*parent.mutableDictionary())[std::move(keys_.back())] = std::move(value);
            keys_.pop_back();
        }
        return true;
    }

    // Unfinished containers, outermost first.
    std::vector<Value> open_;
    // Keys still waiting for their value. This is a stack because an outer key waits while a
    // nested object pushes and pops its own.
    std::vector<std::string> keys_;
};

}  // namespace

std::optional<Value> Value::fromJSON(std::string_view text, Error* error, bool allowFragments) {
    ValueBuilder builder;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& exception) {
        // An exception leaves parsed false, so the check below reports its message.
        builder.failure = exception.what();
    }
    if (!parsed || !builder.root) {
        detail::setReadError(error, builder.failure.empty() ? "Invalid JSON text." : builder.failure);
        return std::nullopt;
    }
    // A bare value such as 42 parses, but is accepted only with allowFragments.
    if (!allowFragments && !builder.root->isArray() && !builder.root->isDictionary()) {
        detail::setReadError(error,
                             "JSON text did not start with array or object and option to allow fragments not set.");
        return std::nullopt;
    }
    // root is a member, not a local variable, so it would be copied without the explicit move.
    return std::move(builder.root);
}

std::optional<Value> Value::fromJSON(const foundation::Data& bytes, Error* error, bool allowFragments) {
    return fromJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error, allowFragments);
}

}  // namespace foundation
