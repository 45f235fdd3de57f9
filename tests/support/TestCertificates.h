#pragma once
// Certificates for the TLS tests, made at run time with the openssl command
// line (nothing is committed): a test CA with a server and two client
// certificates (one key without a password, one protected by
// `protectedPassword`), and a second CA with a server certificate of its
// own, for verification failures. Made once per test process in a private
// folder that lives until the process ends.

#include <string>

namespace testing_support {

struct TestCertificates {
    std::string folder;
    std::string caFile;            // the test CA's certificate
    std::string serverCertificate; // signed by the test CA
    std::string serverKey;
    std::string otherCaFile;            // a CA that signed nothing the client trusts
    std::string otherServerCertificate; // signed by the other CA
    std::string otherServerKey;
    std::string clientPem;          // certificate and key in one file, no password
    std::string clientProtectedPem; // certificate and a password-protected key
    std::string protectedPassword;
    std::string clientSubject; // the subject both client certificates carry

    // The set, made on the first call; null when openssl failed (the reason
    // is printed to standard error).
    static const TestCertificates* get();
};

} // namespace testing_support
