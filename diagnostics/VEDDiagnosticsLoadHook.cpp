// At load time the diagnostics start observing the core's diagnostics notification.

#include "diagnostics/VEDDiagnostics.h"
#include "platform/runtime/LoadHook.h"

namespace {
const runtime::LoadHook registerDiagnostics([] { VEDDiagnostics::load(); });
}  // namespace
