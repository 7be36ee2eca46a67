/*
 * Describes ICoreConfiguration to the NANO runtime: a table of 34 rows, the type codes drawn from
 * it, and the kind that joins both to the nanopb struct and the module functions. Callers address
 * a field by its row, so a row inserted in the middle would shift the index of every later one,
 * while the tag alone decides the wire form: index 0 is tag 16 and index 1 is tag 1. Index 11 and
 * 12 share the ErrorInfo kind, the first single and the second repeated.
 */
#include "diagnostics/Messages/VEDPBICoreConfiguration.h"

#include "diagnostics/Messages/VEDPBErrorInfo.h"
#include "diagnostics/Messages/core_configuration.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name (repeated fields), kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {16, 0x42},                                                // 0
    {1, 0x42},                                                 // 1
    {2, 0x2002},                                               // 2
    {18, 0x2002},                                              // 3
    {19, 0x2002},                                              // 4
    {3, 0x202},                                                // 5
    {4, 0x42},                                                 // 6
    {5, 0x2002},                                               // 7
    {6, 0x48, "sdk_service_enabled"},                          // 8
    {7, 0x48, "sdk_service_installed"},                        // 9
    {20, 0x42},                                                // 10
    {15, 0x4002, nullptr, &kVEDPBErrorInfoKind},               // 11
    {17, 0x4008, "subspec_error_info", &kVEDPBErrorInfoKind},  // 12
    {9, 0x2002},                                               // 13
    {22, 0x2002},                                              // 14
    {10, 0x2002},                                              // 15
    {11, 0x202},                                               // 16
    {12, 0x2002},                                              // 17
    {13, 0x2002},                                              // 18
    {23, 0x2002},                                              // 19
    {24, 0x2002},                                              // 20
    {14, 0x2002},                                              // 21
    {25, 0x22},                                                // 22
    {21, 0x82},                                                // 23
    {26, 0x22},                                                // 24
    {27, 0x82},                                                // 25
    {28, 0x2002},                                              // 26
    {29, 0x22},                                                // 27
    {30, 0x42},                                                // 28
    {31, 0x2002},                                              // 29
    {32, 0x202},                                               // 30
    {33, 0x22},                                                // 31
    {34, 0x82},                                                // 32
    {35, 0x82},                                                // 33
};
// Computed from kFields at compile time, so the codes keep the order of the rows. Repeated rows
// differ from single ones in the last digit: 0x48 against 0x42, 0x4008 against 0x4002.
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

// The kind named here is defined only further down; the extern declaration in the header makes it
// known. The vedpb and i_core_configuration pair must match the header's declaration and the kind
// below.
NANO_DEFINE_MESSAGE_MODULE(vedpb, i_core_configuration, kVEDPBICoreConfigurationKind)

constinit const NANOMessageKind kVEDPBICoreConfigurationKind =
    NANO_MESSAGE_KIND("ICoreConfiguration", "VEDPBICoreConfiguration", FIELDS_TYPE, kFields,
                      logs_proto_mobilesdk_ios_ICoreConfiguration, vedpb, i_core_configuration);
