// A reply head that repeats one field name up to the session's 64 KiB head limit, taken in
// by the URL session (which joins the repeated values into one field) against plain libcurl
// reading the same head line by line, and against the session taking a quarter of that head:
// joining the values must cost time in proportion to the head, not to its square.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/support/Ratio.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/foundation/URLSession.h"
#include "testing/FakeHttpServer.h"

namespace {

constexpr int kRequestsPerRepetition = 20;
constexpr int kRepetitions = 5;

// A whole reply whose head repeats "X-Repeat" until it holds `headBytes`.
std::string replyWithRepeatedField(size_t headBytes) {
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    for (int i = 0; reply.size() < headBytes; ++i) reply += "X-Repeat: value-" + std::to_string(i) + "\r\n";
    return reply + "\r\nok";
}

class World {
public:
    World() {
        server_.route("GET", "/full", vedtest::FakeReply::raw(replyWithRepeatedField(63 * 1024)));
        server_.route("GET", "/quarter", vedtest::FakeReply::raw(replyWithRepeatedField(63 * 1024 / 4)));
        if (!server_.start()) std::abort();
    }

    std::string url(const char* path) const { return server_.baseURL() + path; }

private:
    vedtest::FakeHttpServer server_;
};

World& world() {
    static auto* shared = new World;
    return *shared;
}

bool fetchThroughSession(const std::string& url) {
    // Shared with the completion, which may still come after the wait below gave up.
    struct Outcome {
        dispatch::Semaphore done;
        std::atomic<bool> joined{false};
    };
    auto outcome = std::make_shared<Outcome>();
    auto task = foundation::URLSession::shared()->dataTaskWithRequest(
        foundation::URLRequest(foundation::URL::fromString(url)),
        [outcome](std::optional<foundation::Data>, std::shared_ptr<foundation::URLResponse> response,
                  foundation::ErrorPtr error) {
            auto http = std::dynamic_pointer_cast<foundation::HTTPURLResponse>(response);
            outcome->joined = !error && http && http->valueForHTTPHeaderField("X-Repeat");
            outcome->done.signal();
        });
    task->resume();
    return outcome->done.wait(10.0) && outcome->joined;
}

void sessionFetches(benchmark::State& state, const char* path) {
    const std::string url = world().url(path);
    for (auto _ : state) {
        if (!fetchThroughSession(url)) state.SkipWithError("the session's request failed");
    }
}

void BM_SessionFullHead(benchmark::State& state) { sessionFetches(state, "/full"); }
void BM_SessionQuarterHead(benchmark::State& state) { sessionFetches(state, "/quarter"); }

size_t countLine(char*, size_t size, size_t count, void* lines) {
    ++*static_cast<size_t*>(lines);
    return size * count;
}

size_t dropBody(char*, size_t size, size_t count, void*) { return size * count; }

void BM_LibcurlFullHead(benchmark::State& state) {
    const std::string url = world().url("/full");
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        size_t lines = 0;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, countLine);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &lines);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, dropBody);
        if (curl_easy_perform(curl) != CURLE_OK || lines == 0) state.SkipWithError("libcurl's request failed");
        curl_easy_cleanup(curl);
    }
}

BENCHMARK(BM_SessionFullHead)->Iterations(kRequestsPerRepetition)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_SessionQuarterHead)->Iterations(kRequestsPerRepetition)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_LibcurlFullHead)->Iterations(kRequestsPerRepetition)->Repetitions(kRepetitions)->UseRealTime();

const vedbench::Ratio againstLibcurl("repeated-field head vs libcurl", "BM_SessionFullHead", "BM_LibcurlFullHead", 2.0);
const vedbench::Ratio scaling("repeated-field head, 4x its size", "BM_SessionFullHead", "BM_SessionQuarterHead", 4.0);

}  // namespace
