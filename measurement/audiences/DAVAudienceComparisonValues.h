#pragma once
// DAVAudienceComparisonValues: the comparison values of one number filter as exact
// decimals, made for one evaluation on the decimal path (DAVAudienceNumberFilter.h). It
// starts valid with no values; each value that fails to parse marks it invalid.
// A plain value holder, used on the measurement worker queue.

#include <optional>

#include "platform/foundation/DecimalNumber.h"

class DAVAudienceComparisonValues {
public:
    const std::optional<foundation::DecimalNumber>& comparisonValue() const { return comparisonValue_; }
    void setComparisonValue(std::optional<foundation::DecimalNumber> value) { comparisonValue_ = value; }
    const std::optional<foundation::DecimalNumber>& minComparisonValue() const { return minComparisonValue_; }
    void setMinComparisonValue(std::optional<foundation::DecimalNumber> value) { minComparisonValue_ = value; }
    const std::optional<foundation::DecimalNumber>& maxComparisonValue() const { return maxComparisonValue_; }
    void setMaxComparisonValue(std::optional<foundation::DecimalNumber> value) { maxComparisonValue_ = value; }
    bool isValid() const { return valid_; }
    void setValid(bool valid) { valid_ = valid; }

private:
    std::optional<foundation::DecimalNumber> comparisonValue_;
    std::optional<foundation::DecimalNumber> minComparisonValue_;
    std::optional<foundation::DecimalNumber> maxComparisonValue_;
    bool valid_ = true;
};
