// fake-sdk-servers: the SDK's services on loopback, as a program, for the SDK host's
// end-to-end tests and for trying cloud messaging by hand: the check-in service (device ID
// 4000123456789, secret 9000987654321, checked in now), the registration service (every
// token is "fake-registration-token"), the topic
// endpoint and the messaging service over TLS, whose certificate authority is made at start.
//
//   fake-sdk-servers [--env-file FILE] [--frames-dir DIR]
//
// Once everything listens it prints, and writes to FILE (atomically) when asked, the
// environment the SDK host needs, one NAME=VALUE line each:
//   VED_CHECKIN_URL=http://127.0.0.1:<port>/checkin
//   VED_REGISTER_URL=http://127.0.0.1:<port>/register
//   RAZ_SERVER_ENDPOINT=http://127.0.0.1:<port>/iid/register
//   RAZ_MCS_HOST=127.0.0.1:<port>
//   VED_TLS_CA_FILE=<the CA's PEM file>
// then one line per event until interrupted (SIGINT or SIGTERM), each flushed at once:
//   checkin request
//   register request sender=<sender> scope=<scope>
//   mcs connection <n>
//   mcs login user=<user> device_id=<device_id> received_persistent_ids=<a,b or ->
//   mcs frame tag=<tag>                (any other frame the client sent)
// With --frames-dir, each frame the client sent is written, its message bytes only, to
// DIR/<4-digit sequence from 0001>-<tag>.bin.

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

#include "Vediriri/Messaging/Protos/Dorev.h"
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"
#include "platform/time/Clock.h"
#include "testing/FakeCheckinServer.h"
#include "testing/FakeRegisterServer.h"
#include "testing/FakeTopicServer.h"
#include "testing/TestCertificates.h"
#include "testing/messaging/FakeMessagingServer.h"

namespace {

constexpr uint64_t kDeviceID = 4000123456789;
constexpr uint64_t kSecretToken = 9000987654321;
constexpr const char kRegistrationToken[] = "fake-registration-token";
// How often the services' records are looked at for new events.
constexpr long kPollNanoseconds = 20'000'000;

bool writeAtomically(const std::string& path, const std::string& text) {
    std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        if (!(file << text) || !file.flush()) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int usage() {
    std::cerr << "usage: fake-sdk-servers [--env-file FILE] [--frames-dir DIR]\n";
    return 2;
}

void print(const std::string& line) { std::cout << line << std::endl; }

std::string loginLine(const DorevLoginRequest& login) {
    std::string received;
    for (const auto& id : login.received_persistent_id()) received += (received.empty() ? "" : ",") + id;
    return "mcs login user=" + login.user() + " device_id=" + login.device_id() +
           " received_persistent_ids=" + (received.empty() ? "-" : received);
}

// Reports what the services saw since the last call.
class EventPrinter {
public:
    EventPrinter(const vedtest::FakeCheckinServer& checkin, const vedtest::FakeRegisterServer& registration,
                 const vedtest::FakeMessagingServer& messaging, std::string framesDir)
        : checkin_(checkin), registration_(registration), messaging_(messaging), framesDir_(std::move(framesDir)) {}

    bool printNew() {
        for (; checkins_ < checkin_.requestCount(); ++checkins_) print("checkin request");
        const auto registrations = registration_.requests();
        for (; registrations_ < registrations.size(); ++registrations_) {
            const auto& request = registrations[registrations_];
            print("register request sender=" + request.field("sender").value_or("-") +
                  " scope=" + request.field("X-scope").value_or("-"));
        }
        for (; connections_ < messaging_.connectionCount(); ++connections_) {
            print("mcs connection " + std::to_string(connections_ + 1));
        }
        const auto frames = messaging_.frames();
        for (; frames_ < frames.size(); ++frames_) {
            if (!printFrame(frames[frames_], frames_ + 1)) return false;
        }
        return true;
    }

private:
    bool printFrame(const vedtest::FakeMessagingServer::Frame& frame, size_t sequence) {
        if (!framesDir_.empty()) {
            std::ostringstream name;
            name << std::setw(4) << std::setfill('0') << sequence << "-" << int(frame.tag) << ".bin";
            std::ofstream file(std::filesystem::path(framesDir_) / name.str(), std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(frame.body.data()), std::streamsize(frame.body.size()));
            if (!file.flush()) {
                std::cerr << "fake-sdk-servers: cannot write " << framesDir_ << "/" << name.str() << "\n";
                return false;
            }
        }
        if (auto login = std::dynamic_pointer_cast<const DorevLoginRequest>(frame.message)) {
            print(loginLine(*login));
        } else {
            print("mcs frame tag=" + std::to_string(frame.tag));
        }
        return true;
    }

    const vedtest::FakeCheckinServer& checkin_;
    const vedtest::FakeRegisterServer& registration_;
    const vedtest::FakeMessagingServer& messaging_;
    const std::string framesDir_;
    size_t checkins_ = 0, registrations_ = 0, connections_ = 0, frames_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string envFile;
    std::string framesDir;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        if (option == "--env-file") {
            envFile = argv[++i];
        } else if (option == "--frames-dir") {
            framesDir = argv[++i];
        } else {
            return usage();
        }
    }
    if (!framesDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(framesDir, error);
        if (error) {
            std::cerr << "fake-sdk-servers: cannot make " << framesDir << "\n";
            return 1;
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the servers' threads exist

    const std::string caFile = vedtest::testCertificates().caFile;
    vedtest::FakeCheckinServer checkin;
    vedtest::FakeRegisterServer registration;
    vedtest::FakeTopicServer topics;
    vedtest::FakeMessagingServer messaging;
    if (!checkin.start() || !registration.start() || !topics.start()) {
        std::cerr << "fake-sdk-servers: cannot listen on 127.0.0.1\n";
        return 1;
    }
    checkin.replyWithCredentials(kDeviceID, kSecretToken, int64_t(foundation::SystemClock().now() * 1000));
    registration.replyWithLines({{"token", kRegistrationToken}});

    const std::string environment =
        "VED_CHECKIN_URL=" + checkin.checkinURL() + "\nVED_REGISTER_URL=" + registration.registerURL() +
        "\nRAZ_SERVER_ENDPOINT=" + topics.endpointURL() +
        "\nRAZ_MCS_HOST=127.0.0.1:" + std::to_string(messaging.port()) + "\nVED_TLS_CA_FILE=" + caFile + "\n";
    std::cout << environment << std::flush;
    if (!envFile.empty() && !writeAtomically(envFile, environment)) {
        std::cerr << "fake-sdk-servers: cannot write " << envFile << "\n";
        return 1;
    }

    EventPrinter printer(checkin, registration, messaging, framesDir);
    const timespec poll{0, kPollNanoseconds};
    for (;;) {
        if (!printer.printNew()) return 1;
        if (sigtimedwait(&signals, nullptr, &poll) > 0) break;
    }
    printer.printNew();
    topics.stop();
    registration.stop();
    checkin.stop();
    return 0;
}
