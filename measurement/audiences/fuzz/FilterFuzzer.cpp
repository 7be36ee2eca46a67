// Feeds arbitrary bytes, decoded as an EventFilter, a PropertyFilter and a Filter as the
// service could send them, through the validity checks and the predicates with a fixed
// event (parameters of every kind), its aggregates, a user property and a few values.
// Nothing may crash or hang; flipping a filter's complement must invert a true or false
// answer and keep none. The same bytes as an Audience go through the audience checks; one
// they accept is taken in as a configuration's only audience and must leave filter rows
// (rolled back after).

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "measurement/audiences/DAVAudienceEvaluator.h"
#include "measurement/audiences/DAVAudienceFilterEvaluation.h"
#include "measurement/audiences/DAVAudienceNumberFilter.h"
#include "measurement/audiences/DAVAudienceStringFilter.h"
#include "measurement/engine/DAVEngineParts.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/fuzz/Check.h"
#include "measurement/foundation/fuzz/ScratchContainer.h"
#include "nano/fuzz/MessageRoundTrip.h"

using measurementfuzz::check;

namespace {

const foundation::Dictionary& eventParameters() {
    static const auto* parameters = new foundation::Dictionary{
        {"level", DAVValueObject(DAVValue::initWithString("42"))},
        {"score", DAVValueObject(DAVValue::initWithInt64(7))},
        {"ratio", DAVValueObject(DAVValue::initWithDouble(0.5))},
        {"name", DAVValueObject(DAVValue::initWithString("Testing"))},
    };
    return *parameters;
}

const std::vector<DAVValueRef>& values() {
    static const auto* values = new std::vector<DAVValueRef>{
        DAVValue::initWithString("42"), DAVValue::initWithString("Testing"), DAVValue::initWithInt64(INT64_MIN),
        DAVValue::initWithDouble(0.5), DAVValue::initWithDouble(std::nan(""))};
    return *values;
}

void evaluateFilter(const foundation::Data& bytes) {
    auto filter = DAVPBFilter::initWithBuffer(bytes);
    if (!filter) return;
    (void)DAVAudienceIsValidNumberFilter(NANOGetMessage<DAVPBNumberFilter>(filter, DAVPBFilter::number_filter));
    (void)DAVAudienceIsValidStringFilter(NANOGetMessage<DAVPBStringFilter>(filter, DAVPBFilter::string_filter));
    auto flipped = DAVPBFilter::initWithBuffer(bytes);
    NANOSetBool(flipped, DAVPBFilter::complement, !NANOGetBool(filter, DAVPBFilter::complement));
    for (const auto& value : values()) {
        auto answer = DAVAudienceEvaluateFilterWithValue(filter, value);
        auto inverse = DAVAudienceEvaluateFilterWithValue(flipped, value);
        check(answer.has_value() == inverse.has_value() && (!answer || *answer != *inverse),
              "the complement inverts true and false and keeps none");
    }
}

// Made once and kept for the process.
std::shared_ptr<DAVDatabase>* database;
std::shared_ptr<DAVAudienceEvaluator>* evaluator;

void takeInAudience(const foundation::Data& bytes) {
    auto audience = DAVPBAudience::initWithBuffer(bytes);
    if (!audience) return;
    if (!DAVAudienceEvaluator::isValidAudienceProto(audience, {}, nullptr)) return;
    (void)(*database)->performTransaction([&] {
        check((*evaluator)->updateAudiences({NANOMessageValue(audience)}), "an accepted audience is taken in");
        auto events = (*database)->sqliteStore()->rowCountForTableWithName("event_filters", nullptr);
        auto properties = (*database)->sqliteStore()->rowCountForTableWithName("property_filters", nullptr);
        check(events && properties && events->longLongValue() + properties->longLongValue() > 0,
              "an accepted audience leaves filter rows");
        return false;
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    measurementfuzz::useScratchContainer("audiences-filter-fuzzer");
    database =
        new std::shared_ptr<DAVDatabase>(DAVDatabase::create(kDAVDatabaseFileName, nullptr, dispatch::Queue::main()));
    check(*database != nullptr, "the database opens");
    DAVEngineParts parts;
    parts.setDatabase(*database);
    evaluator =
        new std::shared_ptr<DAVAudienceEvaluator>(std::make_shared<DAVAudienceEvaluator>(parts.audienceTables()));
    return nano_fuzz::silenceStandardOutput();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const foundation::Data bytes(data, data + size);
    if (auto eventFilter = DAVPBEventFilter::initWithBuffer(bytes)) {
        static const auto* aggregates =
            new std::shared_ptr<DAVEventAggregates>(DAVEventAggregates::initWithName("level_up", 5, 0, 1, 0));
        (void)DAVAudienceEvaluateEventFilter(eventFilter, "level_up", eventParameters(), *aggregates);
    }
    if (auto propertyFilter = DAVPBPropertyFilter::initWithBuffer(bytes)) {
        static const auto* property = new std::shared_ptr<DAVUserAttribute>(
            DAVUserAttribute::initWithOrigin("app", "tier", DAVValue::initWithString("42"), 0));
        (void)DAVAudienceEvaluatePropertyFilter(propertyFilter, *property);
    }
    evaluateFilter(bytes);
    takeInAudience(bytes);
    measurementfuzz::waitForReports();
    return 0;
}
