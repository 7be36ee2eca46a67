/*
 * Defines the push globals, each empty or zero until written.
 */
#include "app/PushGlobals.h"

std::optional<std::string> notificationType;
std::string notificationID;
std::optional<NotificationObject> notificationObj;
long callback_time = 0;
