#pragma once
// Two test messages on the generic machinery: Sample has a field of every kind, in an
// index order that differs from its tag order; Part is its sub-message and has a
// repeated field of its own.

#include "nano/NANOMessageKind.h"
#include "nano/NANOMessageWrapper.h"

// Sample's field indexes (tags run the other way: index i has tag 20 - i).
enum SampleField : int32_t {
    kOffset,
    kParts,
    kChunks,
    kNames,
    kMarks,
    kStamps,
    kCounts,
    kStates,
    kCodes,
    kPart,
    kBlob,
    kText,
    kPrecise,
    kRatio,
    kUnsignedBig,
    kBig,
    kUnsignedSmall,
    kSmall,
    kState,
    kFlag,
    kSampleFieldCount
};
// Part's field indexes.
enum PartField : int32_t { kPartTags, kPartLabel, kPartWeight };

extern const NANOMessageKind kNANOTestSampleKind;
extern const NANOMessageKind kNANOTestPartKind;

NANO_DECLARE_MESSAGE_MODULE(nanotest, sample)
NANO_DECLARE_MESSAGE_MODULE(nanotest, part)

class NANOTestSample final : public NANOMessageWrapper<NANOTestSample, kNANOTestSampleKind> {};

inline std::shared_ptr<NANOTestSample> newSample() { return NANOTestSample::initWithMessageInfo(nullptr); }
class NANOTestPart final : public NANOMessageWrapper<NANOTestPart, kNANOTestPartKind> {};
