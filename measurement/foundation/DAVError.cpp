/*
 * Builds foundation::Error objects and hands them to callers. The setters and checks all end in
 * the three-argument dav_errorWithCode, which alone fills the user info. DAVMonitorContextString
 * later reads the monitor contexts back out of such errors.
 */
#include "measurement/foundation/DAVError.h"

foundation::Error dav_errorWithCode(long code, std::string_view description) {
    return dav_errorWithCode(code, description, {});
}

foundation::Error dav_errorWithCode(long code, std::string_view description, std::string_view monitorContext) {
    foundation::Dictionary userInfo;
    if (!description.empty()) userInfo.emplace(foundation::NSLocalizedDescriptionKey, foundation::Value(description));
    if (!monitorContext.empty()) userInfo.emplace(kDAVMonitorContextKey, foundation::Value(monitorContext));
    return foundation::Error(kDAVErrorDomain, code, std::move(userInfo));
}

void DAVSetError(foundation::Error* error, long code, std::string_view description) {
    DAVSetErrorWithMonitorContext(error, code, description, {});
}

void DAVSetErrorWithMonitorContext(foundation::Error* error, long code, std::string_view description,
                                   std::string_view monitorContext) {
    if (error) *error = dav_errorWithCode(code, description, monitorContext);
}

bool DAVAssertTrue(bool condition, foundation::Error* error, long code, std::string_view description) {
    // A passing check leaves *error as it was, so an earlier error can still be in there: callers
    // must go by the result, not by the error.
    if (!condition) DAVSetError(error, code, description);
    return condition;
}

bool DAVAssertNotNull(const void* pointer, foundation::Error* error, long code, std::string_view description) {
    return DAVAssertTrue(pointer != nullptr, error, code, description);
}

bool DAVAssertNotZero(int64_t value, foundation::Error* error, long code, std::string_view description) {
    return DAVAssertTrue(value != 0, error, code, description);
}

foundation::Value DAVErrorObject(const foundation::Error& error) {
    return foundation::Value::object(std::make_shared<foundation::Error>(error));
}

std::string DAVMonitorContextString(const foundation::Array& objects) {
    std::string joined;
    for (const auto& object : objects) {
        auto error = object.objectAs<foundation::Error>();
        // Objects that hold no error, and errors of another domain, are passed over without ending
        // the walk.
        if (!error || error->domain != kDAVErrorDomain) continue;
        auto context = error->userInfo.find(kDAVMonitorContextKey);
        if (context == error->userInfo.end() || !context->second.isString() || context->second.string()->empty())
            continue;
        // The comma depends on what has been joined so far, not on the position: contexts "a",
        // none, "b" give "a,b".
        if (!joined.empty()) joined += ",";
        joined += *context->second.string();
    }
    return joined;
}
