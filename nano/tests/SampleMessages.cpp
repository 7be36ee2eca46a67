/*
 * Builds the kinds of the two test messages from their field tables. Each table yields a derived
 * type list, and both go into the message's kind beside its module; Sample's table in turn points
 * at Part's kind for its two sub-message fields.
 */
#include "nano/tests/SampleMessages.h"

#include "nano/NANOMessageModule.h"
#include "nano/tests/sample.nanopb.h"

namespace {

// A row's position is the field's index, so rows must keep SampleField's order: row 0 is kOffset
// with tag 20, row 19 is kFlag with tag 1.
constexpr NANOFieldInfo kSampleFields[] = {
    {20, 0x202, "offset"},        {19, 0x4008, "parts", &kNANOTestPartKind},
    {18, 0x8008, "chunks"},       {17, 0x2008, "names"},
    {16, 0x408, "marks"},         {15, 0x208, "stamps"},
    {14, 0x108, "counts"},        {13, 0x48, "states"},
    {12, 0x88, "codes"},          {11, 0x4002, "part", &kNANOTestPartKind},
    {10, 0x8002, "blob"},         {9, 0x2002, "text"},
    {8, 0x1002, "precise"},       {7, 0x802, "ratio"},
    {6, 0x402, "unsigned_big"},   {5, 0x202, "big"},
    {4, 0x102, "unsigned_small"}, {3, 0x82, "small"},
    {2, 0x42, "state"},           {1, 0x22, "flag"},
};
constexpr auto kSampleTypes = NANOFieldTypes(kSampleFields);
// Catches a row added or dropped without its enumerator, though not two rows swapped.
static_assert(std::size(kSampleFields) == kSampleFieldCount);

// Rows follow PartField, not the tags, which run 3, 1, 2.
constexpr NANOFieldInfo kPartFields[] = {
    {3, 0x2008, "tags"},
    {1, 0x2002, "label"},
    {2, 0x202, "weight"},
};
constexpr auto kPartTypes = NANOFieldTypes(kPartFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(nanotest, sample, kNANOTestSampleKind)
NANO_DEFINE_MESSAGE_MODULE(nanotest, part, kNANOTestPartKind)

constinit const NANOMessageKind kNANOTestSampleKind =
    NANO_MESSAGE_KIND("Sample", "NANOTestSample", kSampleTypes, kSampleFields, nano_test_Sample, nanotest, sample);
constinit const NANOMessageKind kNANOTestPartKind =
    NANO_MESSAGE_KIND("Part", "NANOTestPart", kPartTypes, kPartFields, nano_test_Part, nanotest, part);
