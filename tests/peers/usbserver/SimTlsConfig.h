#pragma once
// The simulated server's TLS server set-up (mbedTLS): its certificate and
// key, optionally the CA that a client certificate must verify against, and
// the random generator. One object serves every relayed TLS session; it must
// outlive them. Written for the simulated server alone: it shares nothing
// with the client.

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <string>

namespace simserver {

struct TlsIdentity {
    std::string certificateFile; // PEM; may also hold the key
    std::string keyFile;         // PEM, without a password
    // When set, the client must present a certificate that verifies against it.
    std::string clientCaFile;
    // When set, the newest TLS minor version spoken (1: TLS 1.0, 2: TLS 1.1,
    // 3: TLS 1.2), so that a test can play an outdated server.
    int maxMinorVersion = 0;
};

class SimTlsConfig {
public:
    SimTlsConfig();
    ~SimTlsConfig();
    SimTlsConfig(const SimTlsConfig&) = delete;
    SimTlsConfig& operator=(const SimTlsConfig&) = delete;

    // False with the reason in error() when a file does not load.
    bool load(const TlsIdentity& identity);
    const std::string& error() const { return failure; }
    const mbedtls_ssl_config* config() const { return &conf; }

private:
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_x509_crt certificate;
    mbedtls_pk_context key;
    mbedtls_x509_crt clientCa;
    mbedtls_ssl_config conf;
    std::string failure;
};

} // namespace simserver
