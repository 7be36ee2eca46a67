// Takes arbitrary bytes in as the measurement database file an earlier run left, with the
// write-ahead log beside it when the input holds one (testing/FuzzedDatabaseFiles.h; a
// phone's files do get damaged, a killed writer leaves its log), launches the engine on it
// and runs a bundling and upload cycle against a loopback service that takes every upload:
// the file's check, its schema, its stored rows (app metadata, raw events, user properties,
// audiences, queued bundles) read into bundles and sent. Nothing may crash, the engine
// always has a database to store in, and the cycle ends with no request pending.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "measurement/engine/fuzz/FuzzEngine.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "platform/foundation/ReadAgain.h"
#include "testing/FakeHttpServer.h"
#include "testing/FuzzedDatabaseFiles.h"

using measurementfuzz::check;

namespace {

vedtest::FakeHttpServer* service;
std::shared_ptr<DAVMeasurement>* engine;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    service = new vedtest::FakeHttpServer();
    check(service->start(), "the service starts");
    service->route("POST", "/a", vedtest::FakeReply::withBody(204, ""));
    measurementfuzz::prepareEngineProcess("database-file-fuzzer", service->baseURL());
    engine = new std::shared_ptr<DAVMeasurement>();
    // Failing reads by the thousand: the wait before a read's last try would only slow the search.
    static foundation::ScopedOverride noWait(foundation::readAgainWaitForTesting(), std::chrono::milliseconds(0));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    measurementfuzz::endEngine(*engine);
    vedtest::writeFuzzedDatabaseFiles(data, size, DAVFilePathForDatabaseName(kDAVDatabaseFileName));
    *engine = measurementfuzz::launchEngine();
    const auto& started = *engine;
    check(started->database() != nullptr, "the engine has a database");
    started->logEvent({DAVEvent::initWithOrigin(foundation::Value("app"), true, foundation::Value("level_up"),
                                                foundation::Clock::current()->now(), 0, {})});
    measurementfuzz::onWorker(started, [&] { started->partsForTesting().uploader.uploadData(); });
    measurementfuzz::finishWork(started);
    check(!started->partsForTesting().uploader.isNetworkRequestPending(), "the cycle ends");
    service->clearRequests();
    return 0;
}
