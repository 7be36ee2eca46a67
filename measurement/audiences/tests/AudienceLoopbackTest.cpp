// Audiences end to end in process: a configuration downloaded from the measurement service
// on loopback brings an audience, the logged events and property meet it while bundling,
// and the upload carries the audience's words.

#include <gtest/gtest.h>

#include "measurement/audiences/tests/AudienceFixture.h"
#include "measurement/engine/DAVIdentity.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/wire/DAVPBMeasurementBatch.h"
#include "measurement/wire/DAVPBResultData.h"
#include "testing/FakeMeasurementService.h"

namespace vedtest::measurement {
namespace {

class DAVAudienceLoopbackTest : public AudienceFixture {
protected:
    void SetUp() override {
        AudienceFixture::SetUp();
        engine_->identity()->setAppIDFromDOZ(kAppID);  // as the analytics start sets it
        ASSERT_TRUE(service_.start());
        environment.set(kDAVMeasurementServiceURLVariable, service_.baseURL());
    }
    void TearDown() override {
        AudienceFixture::TearDown();
        service_.stop();
    }

    FakeMeasurementService service_;
};

TEST_F(DAVAudienceLoopbackTest, TheUploadedBundleCarriesTheDownloadedAudiencesWords) {
    auto config = measurementConfig(kAppID, {});
    auto definition = audience(
        1,
        {eventFilter({.eventName = "level_up", .filters = {numberParameter("n", kGreaterThan, "5")}, .filterID = 0})},
        {propertyFilter("tier", filter({.string = stringFilter(kEquals, "gold")}), {.filterID = 1})});
    NANOSetArray(config, DAVPBMeasurementConfig::audiences, foundation::Array{NANOMessageValue(definition)});
    const auto body = *config->protoBuffer();
    service_.enqueueConfigReply(FakeMeasurementService::configReply(std::string(body.begin(), body.end()), ""));

    engine_->setUserAttribute(property("tier", DAVValue::initWithString("gold"), clock().now()));
    engine_->logEvent(event("level_up", clock().now(), {{"n", integer(9)}}));
    engine_->logEvent(event("level_up", clock().now(), {{"n", integer(1)}}));
    foundation::RunLoop::main().runFor(15);

    auto uploads = service_.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const std::string& uploaded = uploads[0].request.body;
    auto batch = DAVPBMeasurementBatch::initWithBuffer(foundation::Data(uploaded.begin(), uploaded.end()));
    ASSERT_TRUE(batch);
    auto bundles = messages(batch, DAVPBMeasurementBatch::bundles, DAVPBMeasurementBundle::messageClass());
    ASSERT_EQ(bundles.size(), 1u);
    auto entries = leafResults(std::static_pointer_cast<DAVPBMeasurementBundle>(bundles[0]));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(NANOGetInt32(entries[0], DAVPBAudienceLeafFilterResult::audience_id), 1);
    EXPECT_TRUE(NANOGetBool(entries[0], DAVPBAudienceLeafFilterResult::no_previous_results));
    auto words = NANOGetMessage<DAVPBResultData>(entries[0], DAVPBAudienceLeafFilterResult::current_results);
    const foundation::Array both{foundation::Value(uint64_t(3))};
    EXPECT_EQ(NANOGetArray(words, DAVPBResultData::status), both);
    EXPECT_EQ(NANOGetArray(words, DAVPBResultData::results), both);

    // The row rolled: what went up as current is now also the previous.
    EXPECT_EQ(sql("SELECT audience_id, current_results = previous_results FROM audience_filter_values;"), "1|1\n");
}

}  // namespace
}  // namespace vedtest::measurement
