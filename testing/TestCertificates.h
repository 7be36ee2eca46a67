#pragma once
// vedtest::testCertificates(): a certificate authority and server certificates made with
// OpenSSL when a test first asks for them (once per process, in a temporary folder that
// is removed at exit), so no key material lives in the repository.
//
// - caFile: the CA's certificate (PEM), what VED_TLS_CA_FILE names for a client to trust
//   the loopback peers.
// - localhost: a certificate for "localhost" and 127.0.0.1, signed by the CA.
// - otherHost: a certificate for "other.invalid" only, signed by the CA (a host-name
//   mismatch for a client that connects to localhost).
// Each server certificate comes as a PEM file with its key file (for programs such as
// `openssl s_server`). Keys are EC P-256, certificates valid from an hour ago for a day.
// Thread-safe.

#include <string>

namespace vedtest {

struct ServerCertificate {
    std::string certificateFile;
    std::string keyFile;
};

struct TestCertificates {
    std::string caFile;
    ServerCertificate localhost;
    ServerCertificate otherHost;
};

const TestCertificates& testCertificates();

}  // namespace vedtest
