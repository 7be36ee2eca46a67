/*
 * Makes a small certificate authority in memory, signs two server certificates with it and writes
 * them out as PEM files. testCertificates() runs make() once; that creates the CA, whose key is
 * never written to disk, and passes it to writeServer for each server. Every OpenSSL object that
 * outlives a helper is held by a smart pointer, so a failed check, which throws, releases it.
 */
#include "testing/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "testing/TemporaryFolder.h"

namespace vedtest {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

KeyPtr makeKey() {
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context gives the extension code both certificates: "hash" is computed from the
    // subject's public key and "keyid" is taken from the issuer's subject key identifier.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so this one is still ours to free; -1 appends it after the
    // extensions already there.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key` named `commonName`, signed by `issuerKey` (itself when the
// issuer is null: a self-signed CA).
CertificatePtr makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                               const char* subjectAltName, long serial) {
    CertificatePtr certificate(X509_new(), X509_free);
    check(certificate != nullptr, "certificate");
    X509* made = certificate.get();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(made, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(made), serial);
    X509_gmtime_adj(X509_getm_notBefore(made), -3600);
    X509_gmtime_adj(X509_getm_notAfter(made), 24 * 3600);
    // Has to come before the subject key identifier is added, which hashes this key.
    X509_set_pubkey(made, key);
    X509_NAME* name = X509_get_subject_name(made);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // The name is copied, so the common name must already be in it when a self-signed certificate
    // becomes its own issuer.
    X509_set_issuer_name(made, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : made;
    addExtension(made, signer, NID_subject_key_identifier, "hash");
    // Only a server certificate reads subjectAltName, so the CA may pass null for it.
    if (issuer) {
        addExtension(made, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(made, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(made, signer, NID_ext_key_usage, "serverAuth");
        addExtension(made, signer, NID_subject_alt_name, subjectAltName);
        addExtension(made, signer, NID_authority_key_identifier, "keyid");
    } else {
        addExtension(made, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(made, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Signing comes last because the signature covers every field and extension set above.
    check(X509_sign(made, issuerKey, EVP_sha256()) > 0, "signing");
    return certificate;
}

void writeFile(const std::string& path, const std::function<int(FILE*)>& write) {
    FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "file");
    int ok = write(file);
    // Closed before the result is checked, so that a failed write does not leave the file open
    // when check throws.
    std::fclose(file);
    check(ok == 1, "PEM output");
}

// The key is fresh for each server and lives on only in its file. The serial must differ between
// certificates of one CA; make() gives 1 to the CA itself, 2 and 3 to the servers.
ServerCertificate writeServer(const std::string& folder, const char* name, const char* commonName,
                              const char* subjectAltName, X509* ca, EVP_PKEY* caKey, long serial) {
    KeyPtr key = makeKey();
    CertificatePtr certificate = makeCertificate(key.get(), commonName, ca, caKey, subjectAltName, serial);
    ServerCertificate files{folder + "/" + name + ".pem", folder + "/" + name + "-key.pem"};
    writeFile(files.certificateFile, [&](FILE* file) { return PEM_write_X509(file, certificate.get()); });
    writeFile(files.keyFile,
              [&](FILE* file) { return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return files;
}

TestCertificates make() {
    // Removed when the process exits.
    static const TemporaryFolder folder("ved-test-ca");

    KeyPtr caKey = makeKey();
    CertificatePtr ca = makeCertificate(caKey.get(), "Vediriri Test CA", nullptr, caKey.get(), nullptr, 1);
    TestCertificates made;
    made.caFile = folder.path() + "/ca.pem";
    writeFile(made.caFile, [&](FILE* file) { return PEM_write_X509(file, ca.get()); });
    made.localhost =
        writeServer(folder.path(), "localhost", "localhost", "DNS:localhost,IP:127.0.0.1", ca.get(), caKey.get(), 2);
    made.otherHost =
        writeServer(folder.path(), "other", "other.invalid", "DNS:other.invalid", ca.get(), caKey.get(), 3);
    return made;
}

}  // namespace

const TestCertificates& testCertificates() {
    // Initialization of a local static is what makes the first call thread-safe: other threads
    // wait for it. If make() throws, the static stays unset and the next call tries again, in the
    // same folder.
    static const TestCertificates* certificates = new TestCertificates(make());  // lives for the process
    return *certificates;
}

}  // namespace vedtest
