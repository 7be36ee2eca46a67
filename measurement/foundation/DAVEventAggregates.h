#pragma once
// DAVEventAggregates: the counters and sampling state of one event name (a row of the
// table "events"). Creation answers null for a name that is no internal event name (the
// validator logs why) or a negative count (17000 "Failed to create event aggregates
// object. Received negative count." at level 4). A count at 2,147,483,647 goes to 0 on
// its next increment, never negative, with 17001 / 17002 / 17003 at level 4.
// Used on the measurement worker queue only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class DAVEventAggregates {
public:
    static std::shared_ptr<DAVEventAggregates> initWithName(const std::string& name, int32_t lifetimeCount,
                                                            int32_t currentBundleCount, int32_t currentSessionCount,
                                                            double lastFireTimestamp);

    void incrementLifetimeCount();
    void incrementCurrentBundleCount();
    void incrementCurrentSessionCount();

    const std::string& name() const { return name_; }
    int32_t lifetimeCount() const { return lifetimeCount_; }
    int32_t currentBundleCount() const { return currentBundleCount_; }
    int32_t currentSessionCount() const { return currentSessionCount_; }
    double lastFireTimestamp() const { return lastFireTimestamp_; }
    void setLastFireTimestamp(double timestamp) { lastFireTimestamp_ = timestamp; }
    double lastBundledTimestamp() const { return lastBundledTimestamp_; }
    void setLastBundledTimestamp(double timestamp) { lastBundledTimestamp_ = timestamp; }
    std::optional<int64_t> lastSampledComplexEventID() const { return lastSampledComplexEventID_; }
    void setLastSampledComplexEventID(std::optional<int64_t> eventID) { lastSampledComplexEventID_ = eventID; }
    int32_t lastSamplingRate() const { return lastSamplingRate_; }
    void setLastSamplingRate(int32_t rate) { lastSamplingRate_ = rate; }
    bool lastExemptFromSampling() const { return lastExemptFromSampling_; }
    void setLastExemptFromSampling(bool exempt) { lastExemptFromSampling_ = exempt; }
    int32_t lastBundledDay() const { return lastBundledDay_; }
    void setLastBundledDay(int32_t day) { lastBundledDay_ = day; }

    DAVEventAggregates(std::string name, int32_t lifetimeCount, int32_t currentBundleCount, int32_t currentSessionCount,
                       double lastFireTimestamp)
        : lifetimeCount_(lifetimeCount), currentBundleCount_(currentBundleCount),
          currentSessionCount_(currentSessionCount), name_(std::move(name)), lastFireTimestamp_(lastFireTimestamp) {}

private:
    bool lastExemptFromSampling_ = false;
    int32_t lifetimeCount_;
    int32_t currentBundleCount_;
    int32_t currentSessionCount_;
    int32_t lastSamplingRate_ = 1;
    int32_t lastBundledDay_ = 0;
    const std::string name_;
    double lastFireTimestamp_;
    double lastBundledTimestamp_ = 0;
    std::optional<int64_t> lastSampledComplexEventID_;
};

// Adds one to a row counter; at the largest int32 it starts over at 0 and logs the code
// at level 4 with the message. Shared by the aggregates and the app metadata.
void DAVIncrementRowCounter(int32_t& counter, int64_t overflowCode, const char* overflowMessage);
