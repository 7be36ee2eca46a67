/*
 * Turns a sync record into one line of text, its flags as 0 or 1 and its expiry seconds as a date.
 */
#include "Vediriri/Messaging/VEDMessagingPersistentSyncMessage.h"

#include "platform/foundation/Format.h"

std::string VEDMessagingPersistentSyncMessage::description() const {
    return foundation::format(
        "%@: (rmqID: %@, apns: %d, mcs: %d, expiry: %@", "VEDMessagingPersistentSyncMessage", rmqID_,
        apnsReceived_ ? 1 : 0, mcsReceived_ ? 1 : 0,
        foundation::Value(foundation::Date::dateWithTimeIntervalSince1970(double(expirationTime_))));
}
