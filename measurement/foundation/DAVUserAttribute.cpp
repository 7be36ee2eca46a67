/*
 * Creates user attributes whose name and value have passed the validator and turns them into
 * upload messages. The message builder reads the value without a null test and relies on the
 * factory's checks, so code that uses the public constructor directly must supply a value itself.
 */
#include "measurement/foundation/DAVUserAttribute.h"

#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVNumericUtil.h"

std::shared_ptr<DAVUserAttribute> DAVUserAttribute::initWithOrigin(std::string origin, std::string name,
                                                                   DAVValueRef value, double lastSetTimestamp) {
    if (!DAVDataTypeValidator::isValidInternalUserAttributeName(foundation::Value(name), nullptr) ||
        !DAVDataTypeValidator::isValidInternalUserAttributeValue(DAVValueObject(value), name, nullptr)) {
        return nullptr;
    }
    // The strings are moved only now because both checks above still read the name.
    return std::make_shared<DAVUserAttribute>(std::move(origin), std::move(name), std::move(value), lastSetTimestamp);
}

bool DAVUserAttribute::isPublic() const { return !name_.empty() && name_.front() != '_'; }

NANOMessage DAVUserAttribute::protoUserAttribute() const {
    NANOMessage message = DAVNewMessageOfClass(kDAVPBUserAttributeClassName);
    if (!message) return nullptr;
    NANOSetString(message, kDAVPBUserAttributeName, foundation::Value(name_));
    if (value_->isDouble()) {
        NANOSetDouble(message, kDAVPBUserAttributeDouble, value_->doubleValue());
    } else if (value_->isInt64()) {
        NANOSetInt64(message, kDAVPBUserAttributeInt64, value_->int64Value());
    } else if (auto string = value_->stringValue()) {
        // A value of none of the three kinds leaves the message without a value field.
        NANOSetString(message, kDAVPBUserAttributeString, foundation::Value(*string));
    }
    // Seconds become milliseconds: 1.5 is sent as 1500.
    NANOSetInt64(message, kDAVPBUserAttributeSetTime, DAVMillisecondsFromSeconds(lastSetTimestamp_));
    return message;
}
