// At load time cloud messaging registers itself with the core as "ved-raz".

#include "Vediriri/Messaging/VEDMessaging.h"
#include "platform/runtime/LoadHook.h"

namespace {
const runtime::LoadHook registerMessaging([] { VEDMessaging::load(); });
}  // namespace
