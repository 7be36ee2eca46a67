// The app's request layer (NetworkManager through Router and the shared URL session)
// against plain libcurl, each making the same request to the same loopback server and
// waiting for its reply: the agent's outbound-call POST with its JSON body.
//
// Both sides do the same work per request: the same head and body go out (checked before
// the libcurl side runs), over a new connection each time (the server closes every
// connection after its reply), from a handle that lives across requests (the URL session's
// engine keeps its libcurl multi handle, libcurl's side one easy handle) and without
// libcurl's per-call signal handling (the engine turns it off; so does the baseline).

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/Console.h"
#include "app/Network/NetworkManager.h"
#include "bench/support/Ratio.h"
#include "platform/dispatch/Semaphore.h"
#include "testing/FakeHttpServer.h"
#include "testing/TemporaryFolder.h"

namespace {

// Many short repetitions, interleaved at random with the other side's (BenchMain.cpp): a
// change in the machine's load then reaches both sides alike, and the median of each side
// stands on enough of them to stay put from run to run.
constexpr int kRequestsPerRepetition = 40;
constexpr int kRepetitions = 51;  // 2,040 requests on each side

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
    // Kept for a whole run, the app's lines would grow the capture to tens of thousands, and
    // each new line would then cost the capture's growth (about a microsecond here) rather
    // than the app's printing; a repetition forgets them once it has been timed.
    void forgetPrintedLines() { console_.clear(); }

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
    world().forgetPrintedLines();
}

// The request libcurl sends: what the app sent, on one easy handle kept across requests.
class LibcurlRequest {
public:
    explicit LibcurlRequest(const vedtest::RecordedRequest& sent)
        : url_(world().server().baseURL() + sent.path), body_(sent.body) {
        for (const auto& [name, value] : sent.headers) {
            if (name == "Content-Type" || name == "Authorization") {
                headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
            }
        }
        // The app sends no Accept and no Expect; libcurl would add both.
        headers_ = curl_slist_append(headers_, "Accept:");
        headers_ = curl_slist_append(headers_, "Expect:");
        curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, sent.method.c_str());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body_.c_str());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size()));
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, keepBody);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply_);
    }
    ~LibcurlRequest() {
        curl_easy_cleanup(curl_);
        curl_slist_free_all(headers_);
    }

    bool send() {
        reply_.clear();
        long status = 0;
        return curl_easy_perform(curl_) == CURLE_OK &&
               curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    }

private:
    const std::string url_;
    const std::string body_;
    CURL* const curl_ = curl_easy_init();
    curl_slist* headers_ = nullptr;
    std::string reply_;
};

// Whether libcurl's request reaches the server as the app's did: method, path, body and the
// header fields the sender chose.
bool sendsWhatTheAppSent(LibcurlRequest& request, const vedtest::RecordedRequest& app) {
    world().server().clearRequests();
    if (!request.send() || world().server().requestCount() != 1) return false;
    const vedtest::RecordedRequest sent = world().server().requests().front();
    return sent.method == app.method && sent.path == app.path && sent.body == app.body &&
           sent.ownHeaderNames() == app.ownHeaderNames();
}

void BM_Libcurl(benchmark::State& state) {
    const vedtest::RecordedRequest& app = appRequest();
    LibcurlRequest request(app);
    if (!sendsWhatTheAppSent(request, app)) {
        state.SkipWithError("libcurl's request differs from the app's");
        return;
    }
    for (auto _ : state) {
        if (!request.send()) state.SkipWithError("libcurl's request failed");
    }
    world().server().clearRequests();
}

// The floor of the request layer's design: libcurl's own request, on a thread the caller hands
// it to, which hands the answer back. The URL session's contract requires these two hand-offs
// (resume() returns at once; the completion runs on the session's queue), so no request layer
// keeping that contract can come closer to plain libcurl than this case does; the second ratio
// measures what the layer adds beyond them.
void BM_LibcurlViaThread(benchmark::State& state) {
    const vedtest::RecordedRequest& app = appRequest();
    LibcurlRequest request(app);
    dispatch::Semaphore handedOver;
    dispatch::Semaphore answered;
    bool stop = false;       // written before a hand-over, read after it
    bool succeeded = false;  // written before an answer, read after it
    std::thread transfers([&] {
        for (handedOver.wait(); !stop; handedOver.wait()) {
            succeeded = request.send();
            answered.signal();
        }
    });
    for (auto _ : state) {
        handedOver.signal();
        if (!answered.wait(10.0) || !succeeded) state.SkipWithError("libcurl's request failed");
    }
    stop = true;
    handedOver.signal();
    transfers.join();
    world().server().clearRequests();
}

BENCHMARK(BM_RequestLayer)->Iterations(kRequestsPerRepetition)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_Libcurl)->Iterations(kRequestsPerRepetition)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_LibcurlViaThread)->Iterations(kRequestsPerRepetition)->Repetitions(kRepetitions)->UseRealTime();

const vedbench::Ratio requestLayer("request layer vs libcurl", "BM_RequestLayer", "BM_Libcurl", 1.2);
const vedbench::Ratio requestLayerOverHandOffs("request layer vs libcurl behind the same two thread hand-offs",
                                               "BM_RequestLayer", "BM_LibcurlViaThread", 1.2);

}  // namespace
