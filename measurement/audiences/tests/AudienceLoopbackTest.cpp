// Audiences end to end in process: a configuration downloaded from the measurement service
// on loopback brings an audience, the logged events and property meet it while bundling,
// and the upload carries the audience's words.

#include <gtest/gtest.h>

#include "measurement/audiences/tests/FilterMessages.h"
#include "measurement/engine/DAVIdentity.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/engine/tests/RawEventsFixture.h"
#include "measurement/wire/DAVPBAudienceLeafFilterResult.h"
#include "measurement/wire/DAVPBMeasurementBatch.h"
#include "measurement/wire/DAVPBResultData.h"
#include "testing/FakeMeasurementService.h"

namespace vedtest::measurement {
namespace {

// A started engine with the audiences library's evaluator, which the library puts in place.
class DAVAudienceLoopbackTest : public EngineFixture {
protected:
    // Starts the engine and a loopback service, queues one configuration reply, logs a property
    // and two events, then lets the main run loop carry the download, the bundling and the upload
    // before the captured request is decoded. The info plist is written before the engine starts,
    // and the app ID is set on the running engine. The service's address is read after the service
    // has started and must be in the environment before the run loop turns, as it directs the
    // engine's requests there.
    void SetUp() override {
        EngineFixture::SetUp();
        writeInfoPlist({{"CFBundleIdentifier", foundation::Value("com.example.app")}});
        start();
        engine_->identity()->setAppIDFromDOZ(kAppID);  // as the analytics start sets it
        ASSERT_TRUE(service_.start());
        environment.set(kDAVMeasurementServiceURLVariable, service_.baseURL());
    }
    // The engine goes down first, so the service is still there for whatever the engine does while
    // it stops.
    void TearDown() override {
        EngineFixture::TearDown();
        service_.stop();
    }

    FakeMeasurementService service_;
};

// The audience has one event filter and one property filter with different IDs, so the uploaded
// words show that both kinds of evaluation reached the same row.
TEST_F(DAVAudienceLoopbackTest, TheUploadedBundleCarriesTheDownloadedAudiencesWords) {
    auto config = measurementConfig(kAppID, {});
    auto definition =
        audience(1,
                 {eventFilter({.eventName = "level_up",
                               .filters = {filter({.number = numberFilter(kGreaterThan, "5"), .paramName = "n"})},
                               .filterID = 0})},
                 {propertyFilter("tier", filter({.string = stringFilter(kEquals, "gold")}), {.filterID = 1})});
    NANOSetArray(config, DAVPBMeasurementConfig::audiences, foundation::Array{NANOMessageValue(definition)});
    // The reply takes its body as a string, so the encoded bytes are copied over by range, which
    // keeps any zero bytes among them.
    const auto body = *config->protoBuffer();
    // Queued before the run loop turns, so that the configuration request finds it waiting.
    service_.enqueueConfigReply(FakeMeasurementService::configReply(std::string(body.begin(), body.end()), ""));

    engine_->setUserAttribute(
        DAVUserAttribute::initWithOrigin("app", "tier", DAVValue::initWithString("gold"), clock().now()));
    // 9 passes n > 5 and 1 does not. The failing event comes last on purpose: a result once true
    // must outlast it.
    for (const int64_t n : {9, 1}) {
        engine_->logEvent({DAVEvent::initWithOrigin(foundation::Value("app"), false, foundation::Value("level_up"),
                                                    clock().now(), 0, {{"n", foundation::Value(n)}})});
    }
    // Download, bundling and upload are asynchronous, so nothing can be checked until the loop has
    // run.
    foundation::RunLoop::main().runFor(15);

    auto uploads = service_.uploads();
    // A fatal check, because the next lines index the first upload.
    ASSERT_EQ(uploads.size(), 1u);
    const std::string& uploaded = uploads[0].request.body;
    auto batch = DAVPBMeasurementBatch::initWithBuffer(foundation::Data(uploaded.begin(), uploaded.end()));
    ASSERT_TRUE(batch);
    auto bundles = messages(batch, DAVPBMeasurementBatch::bundles, DAVPBMeasurementBundle::messageClass());
    ASSERT_EQ(bundles.size(), 1u);
    auto entries = messages(bundles[0], DAVPBMeasurementBundle::audience_evaluation_results,
                            DAVPBAudienceLeafFilterResult::messageClass());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(NANOGetInt32(entries[0], DAVPBAudienceLeafFilterResult::audience_id), 1);
    // The audience had no stored row before this bundle, so the entry says there is nothing
    // earlier to compare with.
    EXPECT_TRUE(NANOGetBool(entries[0], DAVPBAudienceLeafFilterResult::no_previous_results));
    auto words = NANOGetMessage<DAVPBResultData>(entries[0], DAVPBAudienceLeafFilterResult::current_results);
    // Filter 0 contributes 1 and filter 1 contributes 2, so both the status and the results word
    // are 3. The values are built as unsigned 64-bit to match the type of the field.
    const foundation::Array both{foundation::Value(uint64_t(3))};
    EXPECT_EQ(NANOGetArray(words, DAVPBResultData::status), both);
    EXPECT_EQ(NANOGetArray(words, DAVPBResultData::results), both);

    // The row rolled: what went up as current is now also the previous.
    EXPECT_EQ(sql("SELECT audience_id, current_results = previous_results FROM audience_filter_values;"), "1|1\n");
}

}  // namespace
}  // namespace vedtest::measurement
