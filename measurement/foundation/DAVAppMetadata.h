#pragma once
// The single app-metadata row: the bundle bookkeeping (DAVAppMetadata) and the daily
// counters (DAVDailyCounts). Used on the measurement worker queue only.
//
// DAVAppMetadata: creation answers null for a negative bundle index (4000 "Failed to
// create app metadata object. Received negative last bundle index." at level 4); the
// index at 2,147,483,647 goes to 0 on its next increment (4001 "Bundle index overflow.
// Bundle index reset to 0." at level 4).
//
// DAVDailyCounts: each increment names the day it counts for; another day than the stored
// one starts every counter over for that day, and only what the increment counts is 1:
//   incrementCountsForCurrentDay   all events +1, public events and conversions +1 when
//                                  the event is one
//   incrementErrorEventsCount...   all events +1, error events +1
//   incrementRealtimeCounts...     real-time +1 (nothing else)
//   resetWithNewDay                the day, every count 0
//   decrementAllEventsCount        all events -1, never below 0, the day unchanged
// A count stops at 2,147,483,647 (the engine's daily limits compare against it).

#include <cstdint>
#include <memory>

class DAVAppMetadata {
public:
    static std::shared_ptr<DAVAppMetadata> initWithLastBundleIndex(int32_t lastBundleIndex,
                                                                   double lastBundleStartTimestamp,
                                                                   double lastBundleEndTimestamp);

    void incrementLastBundleIndex();

    int32_t lastBundleIndex() const { return lastBundleIndex_; }
    double lastBundleStartTimestamp() const { return lastBundleStartTimestamp_; }
    void setLastBundleStartTimestamp(double timestamp) { lastBundleStartTimestamp_ = timestamp; }
    double lastBundleEndTimestamp() const { return lastBundleEndTimestamp_; }
    void setLastBundleEndTimestamp(double timestamp) { lastBundleEndTimestamp_ = timestamp; }

    DAVAppMetadata(int32_t lastBundleIndex, double lastBundleStartTimestamp, double lastBundleEndTimestamp)
        : lastBundleIndex_(lastBundleIndex), lastBundleStartTimestamp_(lastBundleStartTimestamp),
          lastBundleEndTimestamp_(lastBundleEndTimestamp) {}

private:
    int32_t lastBundleIndex_;
    double lastBundleStartTimestamp_;
    double lastBundleEndTimestamp_;
};

class DAVDailyCounts {
public:
    DAVDailyCounts(int32_t day, int32_t conversionsCount, int32_t allEventsCount, int32_t publicEventsCount,
                   int32_t errorEventsCount, int32_t realtimeCount)
        : day_(day), conversionsCount_(conversionsCount), allEventsCount_(allEventsCount),
          publicEventsCount_(publicEventsCount), errorEventsCount_(errorEventsCount), realtimeCount_(realtimeCount) {}

    void incrementCountsForCurrentDay(int32_t day, bool isPublicEvent, bool isConversion);
    void incrementErrorEventsCountForCurrentDay(int32_t day);
    void incrementRealtimeCountsForCurrentDay(int32_t day);
    void decrementAllEventsCount();
    void resetWithNewDay(int32_t day);

    int32_t day() const { return day_; }
    int32_t conversionsCount() const { return conversionsCount_; }
    int32_t allEventsCount() const { return allEventsCount_; }
    int32_t publicEventsCount() const { return publicEventsCount_; }
    int32_t errorEventsCount() const { return errorEventsCount_; }
    int32_t realtimeCount() const { return realtimeCount_; }

private:
    int32_t day_;
    int32_t conversionsCount_;
    int32_t allEventsCount_;
    int32_t publicEventsCount_;
    int32_t errorEventsCount_;
    int32_t realtimeCount_;
};
