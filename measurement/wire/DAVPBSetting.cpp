#include "measurement/wire/DAVPBSetting.h"

#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x2002, "name"},   // 0
    {2, 0x2002, "value"},  // 1
};
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(davpb, setting, kDAVPBSettingKind)

constinit const NANOMessageKind kDAVPBSettingKind =
    NANO_MESSAGE_KIND("Setting", "DAVPBSetting", FIELDS_TYPE, kFields, zodazevazirodo_Setting, davpb, setting);
