/*
 * Stamps the clock during static initialisation: constructing the registrar stores the time in a
 * function-local atomic, created on first use and so independent of initialisation order.
 */
#include "measurement/engine/DAVAnalytics.h"

#include <atomic>

#include "platform/time/Clock.h"

namespace {

std::atomic<double>& loadTime() {
    static std::atomic<double> time{0};  // trivially destructible: safe while the process exits
    return time;
}

struct AnalyticsLoadRegistrar {
    AnalyticsLoadRegistrar() { DAVAnalytics::load(); }
};
const AnalyticsLoadRegistrar registeredAnalyticsLoad;

}  // namespace

void DAVAnalytics::load() { loadTime() = foundation::Clock::current()->now(); }

double DAVAnalytics::loadTimestamp() { return loadTime(); }
