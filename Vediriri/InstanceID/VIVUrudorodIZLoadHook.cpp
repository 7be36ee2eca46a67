// At load time the instance-ID library registers itself with the core as "ved-iid".

#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "platform/runtime/LoadHook.h"

namespace {
const runtime::LoadHook registerInstanceID([] { VIVUrudorodIZ::load(); });
}  // namespace
