#pragma once
// The engine's parts with the audiences library's evaluator in place, kept at hand: audiences
// taken as from a downloaded configuration, raw events bundled, and the stored results and
// the bundles' audience entries read back.

#include <string>
#include <vector>

#include "measurement/audiences/DAVAudienceEvaluator.h"
#include "measurement/audiences/tests/FilterMessages.h"
#include "measurement/database/DAVAudienceFiltersTable.h"
#include "measurement/engine/tests/RawEventsFixture.h"
#include "measurement/wire/DAVPBAudienceLeafFilterResult.h"

namespace vedtest::measurement {

class AudienceFixture : public RawEventsFixture {
protected:
    void SetUp() override {
        RawEventsFixture::SetUp();
        evaluator_ = std::make_shared<DAVAudienceEvaluator>(parts_.audienceTables(), cachesPerStep_);
        parts_.setAudience(evaluator_);
    }

    // The configuration's audiences, taken in one transaction; the take-in's answer.
    bool setAudiences(const std::vector<std::shared_ptr<DAVPBAudience>>& audiences) {
        foundation::Array list;
        for (const auto& element : audiences) list.push_back(NANOMessageValue(element));
        bool taken = false;
        onWorker([&] { taken = database_->performTransaction([&] { return evaluator_->updateAudiences(list); }); });
        return taken;
    }
    // The events (and the properties of their metadata) as one bundle; the queued bundle.
    std::shared_ptr<DAVPBMeasurementBundle> bundle(
        const std::vector<std::shared_ptr<DAVEvent>>& events,
        const std::vector<std::shared_ptr<DAVUserAttribute>>& properties = {}) {
        emptyQueue();
        store(events, properties);
        EXPECT_TRUE(bundleOnce());
        auto bundles = queued();
        return bundles.empty() ? nullptr : bundles.back();
    }
    // The audience's stored row, if it has one.
    std::optional<DAVAudienceResult> storedResult(int32_t audienceID) {
        std::optional<DAVAudienceResult> found;
        onWorker([&] {
            foundation::Error error;
            auto row = DAVAudienceFiltersTable(*database_).filterResultForAudienceID(audienceID, &error);
            EXPECT_FALSE(error) << error.description();
            if (row) found = *DAVAudienceResultFromFilterResult(*row);
        });
        return found;
    }
    DAVAudienceResultData current(int32_t audienceID) {
        auto result = storedResult(audienceID);
        EXPECT_TRUE(result) << "no result for audience " << audienceID;
        return result ? result->current : DAVAudienceResultData{};
    }
    static std::vector<NANOMessage> leafResults(const std::shared_ptr<DAVPBMeasurementBundle>& bundle) {
        if (!bundle) return {};
        return messages(bundle, DAVPBMeasurementBundle::audience_evaluation_results,
                        DAVPBAudienceLeafFilterResult::messageClass());
    }
    static std::shared_ptr<DAVUserAttribute> property(const std::string& name, DAVValueRef value, double time) {
        return DAVUserAttribute::initWithOrigin("app", name, std::move(value), time);
    }
    static foundation::Value integer(int64_t value) { return foundation::Value(value); }
    static foundation::Value text(const std::string& value) { return foundation::Value(value); }
    // A parameter filter: the named parameter compared with a number.
    static std::shared_ptr<DAVPBFilter> numberParameter(const std::string& name, Comparison comparison,
                                                        const std::string& value) {
        return filter({.number = numberFilter(comparison, value), .paramName = name});
    }

    bool cachesPerStep_ = true;
    std::shared_ptr<DAVAudienceEvaluator> evaluator_;
};

}  // namespace vedtest::measurement
