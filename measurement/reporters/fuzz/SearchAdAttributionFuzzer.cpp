// Takes arbitrary bytes in as the search-ad attribution details the platform's client
// answers (a JSON object, else a property list, of one entry per details version, each a
// dictionary of "iad-..." keys) and gives them to a fresh reporter on a started engine: the
// look-up, the reading of the details, the persisted result and the campaign event through
// the engine's intake. Nothing may crash, and once the reporter has settled the question it
// has dropped its alarm for good. The reporter keeps its progress in a suite of its own,
// emptied before each input, so every input asks afresh; the stored events go after it.

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "measurement/engine/fuzz/FuzzEngine.h"
#include "measurement/reporters/DAVSearchAdAttributionReporter.h"
#include "testing/FakeSearchAdClient.h"

using measurementfuzz::check;

namespace {

vedtest::FakeSearchAdClient* client;
std::shared_ptr<DAVMeasurement>* engine;
std::shared_ptr<DAVPersistedConfig>* persisted;

std::optional<foundation::Dictionary> detailsFrom(const uint8_t* data, size_t size) {
    const foundation::Data bytes(data, data + size);
    auto value = foundation::Value::fromJSON(bytes);
    if (!value) value = foundation::Value::fromPropertyList(bytes);
    if (!value || !value->isDictionary()) return std::nullopt;
    return *value->dictionary();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Uploads the events lead to stay on loopback, where nothing listens.
    measurementfuzz::prepareEngineProcess("search-ad-attribution-fuzzer", "http://127.0.0.1:9");
    // Registered before the engine starts: the client is looked up once per process.
    client = new vedtest::FakeSearchAdClient(vedtest::FakeSearchAdClient::neitherDetailsNorError());
    engine = new std::shared_ptr<DAVMeasurement>(measurementfuzz::launchEngine());
    persisted = new std::shared_ptr<DAVPersistedConfig>(DAVPersistedConfig::create("com.example.fuzz.search-ad"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto details = detailsFrom(data, size);
    if (!details) return 0;
    vedtest::FakeSearchAdClient::Answer answer;
    answer.details = details;
    client->setAnswer(answer);

    const auto& started = *engine;
    const auto& progress = *persisted;
    progress->clearValues();
    progress->setFirstOpenTimestampMilliseconds(int64_t(foundation::Clock::current()->now() * 1000));
    auto reporter = DAVSearchAdAttributionReporter::initWithWorkerQueue(started->scheduler()->workerQueue(), progress);
    check(reporter != nullptr, "a reporter for an open question");
    reporter->setSearchAdReporterEnabled(true);
    const size_t answered = client->answers();
    measurementfuzz::onWorker(started, [&] { reporter->lookUpAdConversionDetails(); });
    check(client->waitForAnswers(answered + 1, 60), "the client answers");
    measurementfuzz::finishWork(started);
    if (progress->searchAdCampaignValue())
        check(!reporter->searchAdReporterAlarm(), "a settled question ends the alarm");

    reporter.reset();
    measurementfuzz::forgetStoredEvents(started);
    return 0;
}
