// The app's request layer (NetworkManager through Router and the shared URL session)
// against plain libcurl, each making the same request to the same loopback server and
// waiting for its reply: the agent's outbound-call POST with its JSON body.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/Console.h"
#include "app/Network/NetworkManager.h"
#include "bench/support/Ratio.h"
#include "platform/dispatch/Semaphore.h"
#include "testing/FakeHttpServer.h"
#include "testing/TemporaryFolder.h"

namespace {

constexpr int kRequestsPerRepetition = 200;
constexpr int kRepetitions = 5;  // 1,000 requests on each side

const Parameters kOutboundCall = {{"phone_number", "+15551234567"}, {"client", "tolvabank"}};

// The loopback server and a temporary app container whose settings point the app at it;
// the app's printed lines are kept in memory, not written out.
class World {
public:
    World() {
        vedtest::useScratchContainerForProcess("ved-bench");
        server_.setDefaultReply(vedtest::FakeReply::withBody(200, R"({"status":"queued"})"));
        if (!server_.start()) std::abort();
        URLConstants settings;
        settings.setCMURL(server_.baseURL());
        settings.setKernhausURL(server_.baseURL());
        settings.setTolvaBankURL(server_.baseURL());
        settings.setUserMobileNumber("+15551234567");
    }

    vedtest::FakeHttpServer& server() { return server_; }

private:
    vedtest::FakeHttpServer server_;
    ConsoleCapture console_;
};

World& world() {
    static auto* shared = new World;
    return *shared;
}

bool requestThroughApp() {
    dispatch::Semaphore done;
    bool answered = false;
    NetworkManager().getAPICall(EndPointConfig::OutboundCall, kOutboundCall, [&](auto status, auto error) {
        answered = status && !error;
        done.signal();
    });
    return done.wait(10.0) && answered;
}

// What the app sent, as the server recorded it, for libcurl to send again.
const vedtest::RecordedRequest& appRequest() {
    static const auto* recorded = [] {
        world().server().clearRequests();
        if (!requestThroughApp() || world().server().requestCount() != 1) std::abort();
        return new vedtest::RecordedRequest(world().server().requests().front());
    }();
    return *recorded;
}

size_t keepBody(char* bytes, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(bytes, size * count);
    return size * count;
}

void BM_RequestLayer(benchmark::State& state) {
    appRequest();
    for (auto _ : state) {
        if (!requestThroughApp()) state.SkipWithError("the app's request failed");
    }
    world().server().clearRequests();
}

void BM_Libcurl(benchmark::State& state) {
    const vedtest::RecordedRequest& sent = appRequest();
    const std::string url = world().server().baseURL() + sent.path;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : sent.headers) {
        if (name == "Content-Type" || name == "Authorization") {
            headers = curl_slist_append(headers, (name + ": " + value).c_str());
        }
    }
    headers = curl_slist_append(headers, "Expect:");
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        std::string body;
        long status = 0;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, sent.method.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(sent.body.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) != CURLE_OK ||
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
            state.SkipWithError("libcurl's request failed");
        }
        curl_easy_cleanup(curl);
    }
    curl_slist_free_all(headers);
    world().server().clearRequests();
}

BENCHMARK(BM_RequestLayer)->Iterations(kRequestsPerRepetition)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_Libcurl)->Iterations(kRequestsPerRepetition)->Repetitions(kRepetitions)->UseRealTime();

const vedbench::Ratio requestLayer("request layer vs libcurl", "BM_RequestLayer", "BM_Libcurl", 1.2);

}  // namespace
