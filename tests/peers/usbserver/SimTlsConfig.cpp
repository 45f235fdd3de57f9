/*
 * Builds one mbedTLS server configuration from PEM files. The constructor prepares the contexts,
 * then load() seeds the generator, parses the files and ties them into conf, stopping at the first
 * step that fails and keeping its name and the library's text in failure. conf points at the
 * generator, certificate, key and CA beside it rather than copying them.
 */
#include "SimTlsConfig.h"

#include <mbedtls/error.h>

namespace simserver {

namespace {

std::string describe(const char* step, int code)
{
    char text[200] = {};
    mbedtls_strerror(code, text, sizeof text);
    return std::string(step) + ": " + text;
}

} // namespace

SimTlsConfig::SimTlsConfig()
{
    // Initialising everything here lets the destructor free every context even if load() failed
    // halfway or never ran.
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_x509_crt_init(&certificate);
    mbedtls_pk_init(&key);
    mbedtls_x509_crt_init(&clientCa);
    mbedtls_ssl_config_init(&conf);
}

SimTlsConfig::~SimTlsConfig()
{
    // Users go before what they use: conf first, and the generator before its entropy source.
    mbedtls_ssl_config_free(&conf);
    mbedtls_x509_crt_free(&clientCa);
    mbedtls_pk_free(&key);
    mbedtls_x509_crt_free(&certificate);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
}

bool SimTlsConfig::load(const TlsIdentity& identity)
{
    int r = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                                  reinterpret_cast<const unsigned char*>("simserver"), 9);
    if (r != 0)
        return failure = describe("seed", r), false;
    r = mbedtls_x509_crt_parse_file(&certificate, identity.certificateFile.c_str());
    // A positive result counts certificates that could not be parsed, so a partly loaded file is
    // refused as well.
    if (r != 0)
        return failure = describe("certificate", r), false;
    r = mbedtls_pk_parse_keyfile(&key, identity.keyFile.c_str(), nullptr);
    if (r != 0)
        return failure = describe("key", r), false;
    // Must precede the settings below, since it resets the protocol versions.
    r = mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT);
    if (r != 0)
        return failure = describe("defaults", r), false;
    mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
    // The minimum is lowered along with the maximum, so a cap of 1 still leaves a usable range.
    // With 0 the library's defaults stay.
    if (identity.maxMinorVersion > 0) {
        mbedtls_ssl_conf_min_version(&conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_1);
        mbedtls_ssl_conf_max_version(&conf, MBEDTLS_SSL_MAJOR_VERSION_3, identity.maxMinorVersion);
    }
    r = mbedtls_ssl_conf_own_cert(&conf, &certificate, &key);
    if (r != 0)
        return failure = describe("own certificate", r), false;
    if (identity.clientCaFile.empty()) {
        mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_NONE);
        return true;
    }
    r = mbedtls_x509_crt_parse_file(&clientCa, identity.clientCaFile.c_str());
    if (r != 0)
        return failure = describe("client CA", r), false;
    mbedtls_ssl_conf_ca_chain(&conf, &clientCa, nullptr);
    mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    return true;
}

} // namespace simserver
