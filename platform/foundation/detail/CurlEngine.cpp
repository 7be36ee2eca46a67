#include "platform/foundation/detail/CurlEngine.h"
#include "platform/dispatch/Mutex.h"

#include <curl/curl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/HTTPHeaderFields.h"
#include "platform/foundation/OpenSSLLibrary.h"
#include "platform/foundation/URLError.h"
#include "platform/foundation/URLSession.h"

namespace foundation::detail {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr long kMaximumRedirects = 16;
constexpr long kLongestWaitMilliseconds = 1000;
// The most bytes one response head may take, status line and fields together; a larger
// one is a bad server response. Below libcurl's own limit, so the limit is ours.
constexpr size_t kLongestHead = 64 * 1024;

bool isHTTPScheme(const std::optional<std::string>& scheme) {
    return scheme && (equalsIgnoringASCIICase(*scheme, "http") || equalsIgnoringASCIICase(*scheme, "https"));
}

std::string upperCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

std::string trimmed(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

long urlErrorCode(CURLcode result, long osErrno) {
    switch (result) {
        case CURLE_UNSUPPORTED_PROTOCOL: return NSURLErrorUnsupportedURL;
        case CURLE_URL_MALFORMAT: return NSURLErrorBadURL;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST: return NSURLErrorCannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return osErrno == ENETUNREACH || osErrno == ENETDOWN ? NSURLErrorNotConnectedToInternet
                                                                 : NSURLErrorCannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT: return NSURLErrorTimedOut;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return NSURLErrorNetworkConnectionLost;
        case CURLE_TOO_MANY_REDIRECTS: return NSURLErrorHTTPTooManyRedirects;
        case CURLE_FILESIZE_EXCEEDED: return NSURLErrorDataLengthExceedsMaximum;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING: return NSURLErrorBadServerResponse;
        case CURLE_PEER_FAILED_VERIFICATION: return NSURLErrorServerCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR: return NSURLErrorSecureConnectionFailed;
        default: return NSURLErrorUnknown;
    }
}

}  // namespace

struct CurlEngine::Transfer {
    Loop* loop = nullptr;
    std::shared_ptr<URLSessionDataTask> task;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string url;

    Data body;
    size_t bodyLimit = 0;
    bool bodyTooLarge = false;
    std::optional<long> status;  // of the last response head begun
    HTTPHeaderFields fields;
    size_t headSize = 0;  // of the last response head begun
    bool headComplete = false;
    bool headTooLarge = false;
    bool completed = false;  // the whole declared body came and the task has its completion

    double idleTimeout = 0;  // seconds, 0 for none
    SteadyClock::time_point lastActivity = SteadyClock::now();
    curl_off_t uploaded = 0;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }

    void touch() { lastActivity = SteadyClock::now(); }
    bool isIdleTooLong(SteadyClock::time_point now) const {
        return idleTimeout > 0 && now - lastActivity > std::chrono::duration<double>(idleTimeout);
    }

    static size_t onBody(char* bytes, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        transfer->touch();
        if (size * count > transfer->bodyLimit - transfer->body.size()) {
            transfer->bodyTooLarge = true;
            return 0;  // ends the transfer
        }
        transfer->body.insert(transfer->body.end(), bytes, bytes + size * count);
        if (transfer->hasWholeDeclaredBody()) transfer->completeWithBody();
        return size * count;
    }

    // The body a final head declared has all arrived: the task needs nothing more, so what
    // libcurl still does (closing the connection, its bookkeeping) does not hold up its
    // completion. Not for a redirect, which libcurl may still follow or refuse, nor for a
    // chunked body, whose declared length does not count.
    bool hasWholeDeclaredBody() const {
        if (!headComplete || !status || *status < 200 || (*status >= 300 && *status < 400)) return false;
        if (fields.value("Transfer-Encoding")) return false;
        auto length = fields.value("Content-Length");
        if (!length || length->empty()) return false;
        size_t declared = 0;
        auto [end, failure] = std::from_chars(length->data(), length->data() + length->size(), declared);
        return failure == std::errc() && end == length->data() + length->size() && declared == body.size();
    }

    void completeWithBody();

    static size_t onHeaderLine(char* bytes, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        transfer->touch();
        std::string_view line(bytes, size * count);
        if (line.starts_with("HTTP/")) transfer->headSize = 0;
        transfer->headSize += line.size();
        if (transfer->headSize > kLongestHead) {
            transfer->headTooLarge = true;
            return 0;  // ends the transfer
        }
        transfer->readHeaderLine(line);
        return size * count;
    }

    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploadedNow) {
        auto* transfer = static_cast<Transfer*>(self);
        if (uploadedNow != transfer->uploaded) {
            transfer->uploaded = uploadedNow;
            transfer->touch();
        }
        return 0;
    }

    void readHeaderLine(std::string_view line) {
        if (line.starts_with("HTTP/")) {  // a new head: an interim one or a redirect's came before
            fields = {};
            headComplete = false;
            status.reset();
            size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                long code = 0;
                size_t digits = 0;
                for (size_t i = space + 1;
                     i < line.size() && digits < 3 && std::isdigit(static_cast<unsigned char>(line[i])); ++i, ++digits)
                    code = code * 10 + (line[i] - '0');
                if (digits == 3) status = code;
            }
            return;
        }
        std::string text = trimmed(line);
        if (text.empty()) {
            headComplete = status.has_value();
            return;
        }
        size_t colon = text.find(':');
        if (colon == std::string::npos || colon == 0) return;
        std::string name = trimmed(std::string_view(text).substr(0, colon));
        std::string value = trimmed(std::string_view(text).substr(colon + 1));
        fields.add(name, value, ", ");  // a repeated name joins its values in place
    }

    std::shared_ptr<HTTPURLResponse> response() const {
        if (!status) return nullptr;
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        // Without a redirect the reply's URL is the request's, already parsed.
        std::optional<URL> responseURL;
        if (effective && url != effective) responseURL = URL::fromString(effective);
        if (!responseURL) responseURL = task->originalRequest().url();
        return std::make_shared<HTTPURLResponse>(std::move(responseURL), *status, fields);
    }
};

struct CurlEngine::Loop {
    struct Delivery {
        std::shared_ptr<dispatch::Queue> queue;
        dispatch::Block block;
    };

    CURLM* multi = curl_multi_init();
    std::map<URLSessionDataTask*, std::unique_ptr<Transfer>> transfers;
    // The completions of this pass, in the order the tasks completed; the engine runs them
    // once libcurl is done with the pass (CurlEngine::deliver).
    std::vector<Delivery> deliveries;

    void complete(URLSessionDataTask& task, std::optional<Data> data, std::shared_ptr<URLResponse> response,
                  ErrorPtr error);
    bool hasRunningTransfer() const;
    std::unique_ptr<Transfer> makeTransfer(std::shared_ptr<URLSessionDataTask> task);
    void add(std::shared_ptr<URLSessionDataTask> task);
    void remove(URLSessionDataTask* task);
    void finish(CURL* easy, CURLcode result);
    static long failureCode(const Transfer& transfer, CURLcode result);
    void expireIdleTransfers();
    int waitMilliseconds();
};

void CurlEngine::Transfer::completeWithBody() {
    completed = true;
    loop->complete(*task, std::move(body), response(), nullptr);
    body.clear();
}

void CurlEngine::Loop::complete(URLSessionDataTask& task, std::optional<Data> data,
                                std::shared_ptr<URLResponse> response, ErrorPtr error) {
    dispatch::Block block = task.finish(std::move(data), std::move(response), std::move(error));
    if (block) deliveries.push_back({task.session_->delegateQueue(), std::move(block)});
}

// A transfer whose task has its completion only waits for libcurl to close its connection.
bool CurlEngine::Loop::hasRunningTransfer() const {
    return std::any_of(transfers.begin(), transfers.end(), [](const auto& entry) { return !entry.second->completed; });
}

std::unique_ptr<CurlEngine::Transfer> CurlEngine::Loop::makeTransfer(std::shared_ptr<URLSessionDataTask> task) {
    auto transfer = std::make_unique<Transfer>();
    transfer->loop = this;
    const URLRequest& request = task->originalRequest();
    const URLSessionConfiguration& configuration = task->session_->configuration();
    transfer->task = std::move(task);
    transfer->url = request.url()->absoluteString();
    double requestTimeout =
        request.timeoutInterval() > 0 ? request.timeoutInterval() : configuration.timeoutIntervalForRequest;
    if (configuration.timeoutIntervalForRequest > 0)
        requestTimeout = std::min(requestTimeout, configuration.timeoutIntervalForRequest);
    transfer->idleTimeout = std::max(requestTimeout, 0.0);
    transfer->bodyLimit = configuration.responseBodyLimit;

    // A handle of its own, never one an earlier transfer used: libcurl (7.88) keeps a pointer
    // to the previous transfer's last header field across curl_easy_reset, and a reply whose
    // first field line is folded (starts with a space) then makes it read freed memory.
    CURL* easy = transfer->easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaximumRedirects);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(transfer->bodyLimit));  // a declared length
    double resourceMilliseconds = configuration.timeoutIntervalForResource * 1000.0;
    if (resourceMilliseconds > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(std::min(resourceMilliseconds, double(LONG_MAX / 2))));

    std::string method = upperCased(request.httpMethod().empty() ? "GET" : request.httpMethod());
    const auto& body = request.httpBody();
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (body || method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body ? body->size() : 0));
            // Not copied: the transfer holds the task, whose request holds the body.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                             body && !body->empty() ? reinterpret_cast<const char*>(body->data()) : "");
        }
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const HTTPHeaderFields& fields = request.allHTTPHeaderFields();
    for (const auto& [name, value] : fields.fields()) {
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        transfer->headers = curl_slist_append(transfer->headers, line.c_str());
    }
    // libcurl adds "Accept: */*" and, to a body, a form type unless the list names them; an
    // empty "Name:" entry takes them out, so only the request's own fields go out.
    for (const char* name : {"Accept", "Content-Type"}) {
        if (!fields.value(name))
            transfer->headers = curl_slist_append(transfer->headers, (std::string(name) + ":").c_str());
    }
    transfer->headers = curl_slist_append(transfer->headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    return transfer;
}

void CurlEngine::Loop::add(std::shared_ptr<URLSessionDataTask> task) {
    if (task->state() == URLSessionTaskState::Completed) return;  // cancelled before it got here
    const auto& url = task->originalRequest().url();
    if (!url || !isHTTPScheme(url->scheme())) {
        complete(*task, std::nullopt, nullptr, urlError(NSURLErrorUnsupportedURL, url ? url->absoluteString() : ""));
        return;
    }
    auto transfer = makeTransfer(std::move(task));
    if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
        complete(*transfer->task, std::nullopt, nullptr, urlError(NSURLErrorUnknown, transfer->url));
        return;
    }
    URLSessionDataTask* key = transfer->task.get();
    transfers[key] = std::move(transfer);
}

void CurlEngine::Loop::remove(URLSessionDataTask* task) {
    auto it = transfers.find(task);
    if (it == transfers.end()) return;
    curl_multi_remove_handle(multi, it->second->easy);
    transfers.erase(it);
}

long CurlEngine::Loop::failureCode(const Transfer& transfer, CURLcode result) {
    if (transfer.bodyTooLarge || result == CURLE_FILESIZE_EXCEEDED) return NSURLErrorDataLengthExceedsMaximum;
    // libcurl refuses a single head line longer than it holds as if out of memory.
    if (transfer.headTooLarge || (result == CURLE_OUT_OF_MEMORY && !transfer.headComplete))
        return NSURLErrorBadServerResponse;
    // A head line libcurl cannot file (a folded line with no field before it) it refuses as
    // a bad argument.
    if (result == CURLE_BAD_FUNCTION_ARGUMENT && !transfer.headComplete) return NSURLErrorBadServerResponse;
    // Every URL handed over is http(s): an unsupported protocol is then a redirect to
    // another scheme, or a reply without a status line (HTTP/0.9 or not HTTP at all).
    if (result == CURLE_UNSUPPORTED_PROTOCOL && !transfer.status) return NSURLErrorBadServerResponse;
    // The connection closed before the head ended (libcurl takes what came as a whole reply).
    if (result == CURLE_OK && transfer.status) return NSURLErrorNetworkConnectionLost;
    if (result == CURLE_OK) return NSURLErrorBadServerResponse;
    long osErrno = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &osErrno);
    return urlErrorCode(result, osErrno);
}

void CurlEngine::Loop::finish(CURL* easy, CURLcode result) {
    Transfer* transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
    if (!transfer) return;
    auto task = transfer->task;
    if (transfer->completed) {
        remove(task.get());
        return;
    }
    auto response = transfer->response();
    bool onlyInterimHead = response && response->statusCode() < 200 && result == CURLE_GOT_NOTHING;
    if (result == CURLE_OK && response && transfer->headComplete) {
        complete(*task, std::move(transfer->body), response, nullptr);
    } else if (onlyInterimHead) {
        complete(*task, std::move(transfer->body), response, nullptr);
    } else {
        long code = failureCode(*transfer, result);
        auto error = urlError(code, transfer->url);
        if (code == NSURLErrorNetworkConnectionLost && response && transfer->headComplete)
            complete(*task, std::move(transfer->body), response, error);
        else
            complete(*task, std::nullopt, nullptr, error);
    }
    remove(task.get());
}

void CurlEngine::Loop::expireIdleTransfers() {
    auto now = SteadyClock::now();
    std::vector<URLSessionDataTask*> expired;
    for (const auto& [task, transfer] : transfers) {
        if (transfer->isIdleTooLong(now)) expired.push_back(task);
    }
    for (URLSessionDataTask* task : expired) {
        auto& transfer = transfers[task];
        complete(*transfer->task, std::nullopt, nullptr, urlError(NSURLErrorTimedOut, transfer->url));
        remove(task);
    }
}

int CurlEngine::Loop::waitMilliseconds() {
    long wait = kLongestWaitMilliseconds;
    long curlTimeout = -1;
    curl_multi_timeout(multi, &curlTimeout);
    if (curlTimeout >= 0) wait = std::min(wait, curlTimeout);
    auto now = SteadyClock::now();
    for (const auto& [task, transfer] : transfers) {
        if (transfer->idleTimeout <= 0) continue;
        auto deadline = transfer->lastActivity + std::chrono::duration_cast<SteadyClock::duration>(
                                                     std::chrono::duration<double>(transfer->idleTimeout));
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        wait = std::min(wait, std::max<long>(left, 0));
    }
    return int(wait);
}

CurlEngine& CurlEngine::instance() {
    // Never destroyed: its thread serves the process until it exits.
    static CurlEngine* engine = new CurlEngine();
    return *engine;
}

CurlEngine::CurlEngine() : loop_(nullptr), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wakeFd_ < 0) {
        std::perror("CurlEngine: eventfd");
        std::abort();
    }
    prepareOpenSSL();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    loop_ = new Loop();
    startThread(true);
}

void CurlEngine::startThread(bool leading) {
    try {
        std::thread([this, leading] {
            pthread_setname_np(pthread_self(), "ved-network");
            serve(leading);
        }).detach();
    } catch (const std::system_error&) {
        if (leading) throw;
        // No thread to be had now: the offered lead waits for the leader back from its completion.
    }
}

void CurlEngine::serve(bool leading) {
    if (!leading && !standBy()) return;
    do {
        lead();
    } while (standBy());
}

void CurlEngine::lead() {
    Loop& loop = *loop_;
    while (true) {
        std::deque<std::variant<Start, Cancel>> commands;
        {
            dispatch::MutexLock lock(mutex_);
            commands.swap(commands_);
        }
        for (auto& command : commands) {
            if (auto* start = std::get_if<Start>(&command)) {
                loop.add(std::move(start->task));
            } else {
                loop.remove(std::get<Cancel>(command).task.get());
            }
        }
        int running = 0;
        curl_multi_perform(loop.multi, &running);
        // Replies that came whole were completed while libcurl read them: their callers wait,
        // and taking ended transfers apart (below, in the next pass) can wait for them. libcurl
        // keeps their end messages until then, and drops the message of a handle removed
        // meanwhile (a cancel).
        if (!loop.deliveries.empty()) {
            if (!deliver()) return;
            continue;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(loop.multi, &queued)) {
            if (message->msg == CURLMSG_DONE) loop.finish(message->easy_handle, message->data.result);
        }
        loop.expireIdleTransfers();
        if (!loop.deliveries.empty()) {
            if (!deliver()) return;
            continue;  // what was posted while a completion ran here is waiting
        }
        curl_waitfd wake{wakeFd_, CURL_WAIT_POLLIN, 0};
        curl_multi_poll(loop.multi, &wake, 1, loop.waitMilliseconds(), nullptr);
        if (wake.revents) {
            uint64_t count;
            ssize_t consumed = read(wakeFd_, &count, sizeof count);
            (void)consumed;  // nothing to read: another pass already took it
        }
    }
}

bool CurlEngine::deliver() {
    std::vector<Loop::Delivery> deliveries;
    deliveries.swap(loop_->deliveries);
    Loop::Delivery last = std::move(deliveries.back());
    deliveries.pop_back();
    for (auto& delivery : deliveries) delivery.queue->async(std::move(delivery.block));
    if (loop_->hasRunningTransfer()) {
        last.queue->async(std::move(last.block));
        return true;
    }
    // From here until the lead is taken again, another thread may drive the transfers:
    // nothing of the loop is touched.
    bool steppedOut = false;
    bool ranHere = last.queue->runHereWhenIdle([&] {
        bool startLeader;
        {
            dispatch::MutexLock lock(mutex_);
            lead_ = Lead::Vacant;
            startLeader = !commands_.empty() && offerLead();
        }
        steppedOut = true;
        if (startLeader) startThread(false);
        last.block();
    });
    if (!ranHere) last.queue->async(std::move(last.block));
    if (!steppedOut) return true;
    dispatch::MutexLock lock(mutex_);
    if (lead_ == Lead::Taken) return false;
    lead_ = Lead::Taken;  // an offer not yet taken is the leader's again
    return true;
}

bool CurlEngine::offerLead() {
    lead_ = Lead::Offered;
    if (standingBy_ == 0) return true;
    offered_.notify_one();
    return false;
}

bool CurlEngine::standBy() {
    dispatch::MutexLock lock(mutex_);
    if (lead_ != Lead::Offered) {
        if (standingBy_ > 0) return false;
        ++standingBy_;
        while (lead_ != Lead::Offered) offered_.wait(lock);
        --standingBy_;
    }
    lead_ = Lead::Taken;
    return true;
}

void CurlEngine::post(std::variant<Start, Cancel> command) {
    bool leading;
    bool startLeader = false;
    {
        dispatch::MutexLock lock(mutex_);
        commands_.push_back(std::move(command));
        leading = lead_ == Lead::Taken;
        if (lead_ == Lead::Vacant) startLeader = offerLead();
    }
    if (startLeader) startThread(false);
    if (!leading) return;
    // An eventfd rather than libcurl's own wake-up (a socket pair): one cheap write.
    uint64_t one = 1;
    ssize_t written = write(wakeFd_, &one, sizeof one);
    (void)written;  // a full counter already wakes the loop
}

void CurlEngine::start(std::shared_ptr<URLSessionDataTask> task) { post(Start{std::move(task)}); }

void CurlEngine::cancel(std::shared_ptr<URLSessionDataTask> task) { post(Cancel{std::move(task)}); }

}  // namespace foundation::detail
