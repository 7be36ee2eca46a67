#pragma once
// Result: the outcome of classifying a reply: failure with a payload (the request layer
// uses a NetworkResponses message as text), or success without one.

#include <utility>
#include <variant>

template <class Payload>
class Result {
public:
    struct Failure {
        Payload value;
        bool operator==(const Failure&) const = default;
    };
    struct Success {
        bool operator==(const Success&) const = default;
    };

    static Result failure(Payload value) { return Result(Failure{std::move(value)}); }
    static Result success() { return Result(Success{}); }

    bool isSuccessForTesting() const { return std::holds_alternative<Success>(value_); }
    // The failure's payload; nullptr on success.
    const Payload* failureValue() const {
        const Failure* failure = std::get_if<Failure>(&value_);
        return failure ? &failure->value : nullptr;
    }
    bool operator==(const Result&) const = default;

private:
    explicit Result(std::variant<Failure, Success> value) : value_(std::move(value)) {}

    std::variant<Failure, Success> value_;
};
