// Plays the measurement service answering the engine's configuration fetch with arbitrary
// bytes as they come on the wire (status line, header fields, body), over loopback: the
// reply's reading, its status, its "Last-Modified" and its body through the engine's
// take-in into the settings and the audiences, and the upload schedule that follows (an
// upload meanwhile gets the same bytes). Nothing may crash, the fetch ends (no request left
// pending) and every setting answers within its bounds. A redirect elsewhere than loopback
// goes to a proxy that refuses it, so nothing leaves the machine.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "measurement/engine/fuzz/FuzzEngine.h"
#include "platform/dispatch/Mutex.h"
#include "testing/FakeHttpServer.h"

using measurementfuzz::check;

namespace {

vedtest::FakeHttpServer* server;
dispatch::Mutex replyMutex;
std::string reply GUARDED_BY(replyMutex);
std::shared_ptr<DAVMeasurement>* engine;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy"}) ::setenv(proxy, "http://127.0.0.1:9", 1);
    server = new vedtest::FakeHttpServer();
    check(server->start(), "the service starts");
    server->setResponder([](const vedtest::RecordedRequest&) {
        dispatch::MutexLock lock(replyMutex);
        return std::optional(vedtest::FakeReply::raw(reply));
    });
    measurementfuzz::prepareEngineProcess("config-fetch-fuzzer", server->baseURL());
    engine = new std::shared_ptr<DAVMeasurement>(measurementfuzz::launchEngine());
    (*engine)->identity()->setAppIDFromDOZ(measurementfuzz::kEngineAppID);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        dispatch::MutexLock lock(replyMutex);
        reply.assign(reinterpret_cast<const char*>(data), size);
    }
    const auto& started = *engine;
    measurementfuzz::onWorker(started, [&] { started->partsForTesting().uploader.fetchRemoteConfig(); });
    measurementfuzz::finishWork(started);
    check(!started->partsForTesting().uploader.isNetworkRequestPending(), "the fetch ends");
    measurementfuzz::onWorker(started,
                              [] { measurementfuzz::checkSettingsWithinBounds(*DAVMeasurement::remoteConfig()); });
    server->clearRequests();
    return 0;
}
