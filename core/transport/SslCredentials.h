#pragma once
// Loads what a TLS connection to one server needs from the configuration:
// the client certificate and its private key chosen for this host and port
// from "/General/SSLClientCert" (optional), and the CA certificates of
// "/General/SSLCAFile" (required), and hands them to the TLS configuration.
//
// A key protected by a password is opened with the password that last worked
// for its file (SslPasswordCache), else the user is asked through the
// password source, at most PasswordQuestions times per load; a password that
// works is remembered. Passwords are never logged.

#include <wx/string.h>

#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <cstddef>
#include <functional>
#include <string>

class Application;

class SslCredentials {
public:
    static constexpr int PasswordQuestions = 3;
    static constexpr size_t PasswordCapacity = 64;
    static constexpr size_t ErrorTextSize = 255;

    // The TLS objects the credentials are loaded into (owned by the caller).
    struct Objects {
        mbedtls_ssl_config* config;
        mbedtls_x509_crt* clientCertificate;
        mbedtls_pk_context* privateKey;
        mbedtls_x509_crt* caChain;
    };

    // Fills the buffer (capacity bytes plus the terminator) with the user's
    // answer; false when no answer can come, which ends the load.
    using PasswordSource = std::function<bool(char* buffer, size_t capacity)>;

    SslCredentials(Application* application, const wxString& host, int port, PasswordSource askPassword);

    // True when everything needed is loaded; else false with the reason.
    bool load(const Objects& objects, wxString& errorText);

    // The certificate path for host and port: the entry "host:port|path"
    // that starts the setting or follows a comma, else the first entry
    // without "|" (possibly empty), else the empty text.
    static wxString selectClientCertificate(const wxString& setting, const wxString& host, int port);

    // The TLS library's text for a result code.
    static wxString libraryText(int result);
    // The key file parsed with the password (none when empty). A wrong
    // password now and then decrypts an encrypted key to bytes that pass the
    // padding check and then fail as a malformed key; for a key that needs a
    // password, any failure with one is reported as a wrong password.
    static int parsePrivateKey(mbedtls_pk_context* key, const wxString& path, const std::string& password);

private:
    bool loadClientCertificate(const Objects& objects, const wxString& setting, wxString& errorText);
    bool loadPrivateKey(const Objects& objects, const wxString& path, wxString& errorText);
    bool loadCaChain(const Objects& objects, wxString& errorText);

    Application* application;
    wxString host;
    int port;
    PasswordSource askPassword;
};
