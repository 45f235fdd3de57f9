/*
 * Fills the caller's TLS objects from two settings, client certificate first and CA certificates
 * last, and stops at the first failure with its text in errorText. An empty client setting skips
 * straight to the CA file, while a client setting that names no usable path fails the whole load.
 * The private key goes through a loop that parses, asks for a password and parses again, starting
 * from the password cache and writing back to it on success. The TLS configuration is touched only
 * after the files for that step have parsed.
 */
#include "core/transport/SslCredentials.h"

#include "contract/Application.h"
#include "core/transport/SslPasswordCache.h"

#include <wx/log.h>

#include <mbedtls/error.h>
#include <mbedtls/platform_util.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Entries of a comma-separated setting, empty ones included ("a,,b" has three).
std::vector<wxString> splitEntries(const wxString& setting)
{
    std::vector<wxString> entries;
    size_t start = 0;
    for (;;) {
        size_t comma = setting.find(',', start);
        if (comma == wxString::npos) {
            entries.push_back(setting.substr(start));
            return entries;
        }
        entries.push_back(setting.substr(start, comma - start));
        start = comma + 1;
    }
}

// The TLS library's codes are negative, and the messages print "-0x" themselves: -0x2180 must be
// passed as 0x2180, or the sign would come out as a long two's complement number.
unsigned magnitude(int result)
{
    return static_cast<unsigned>(std::abs(result));
}

// A password buffer that leaves no copy of the secret behind.
struct PasswordBuffer {
    // One byte more than the capacity, so that a full-length answer still has room for its
    // terminator.
    char bytes[SslCredentials::PasswordCapacity + 1] = {};
    ~PasswordBuffer() { mbedtls_platform_zeroize(bytes, sizeof bytes); }
};

} // namespace

SslCredentials::SslCredentials(Application* application, const wxString& host, int port, PasswordSource askPassword)
    : application(application), host(host), port(port), askPassword(std::move(askPassword))
{ }

wxString SslCredentials::libraryText(int result)
{
    char text[ErrorTextSize] = {};
    mbedtls_strerror(result, text, sizeof text);
    return wxString::FromUTF8(text);
}

wxString SslCredentials::selectClientCertificate(const wxString& setting, const wxString& host, int port)
{
    // The closing "|" is part of the prefix, so that an entry for port 80 is not taken for one for
    // port 8080.
    wxString prefix = wxString::Format("%s:%u|", host, static_cast<unsigned>(port));
    size_t start = wxString::npos;
    if (setting.StartsWith(prefix)) {
        start = prefix.length();
    } else {
        // The comma in front keeps a host from matching the tail of a longer one: "lab:1|" is not
        // found inside "my.lab:1|". The + 1 below steps over that comma.
        size_t at = setting.find("," + prefix);
        if (at != wxString::npos)
            start = at + 1 + prefix.length();
    }
    // An entry for this server decides the matter even when its path is empty; the general entry
    // is then not considered, and the caller reports an invalid path.
    if (start != wxString::npos) {
        size_t end = setting.find(',', start);
        wxString path = setting.substr(start, end == wxString::npos ? wxString::npos : end - start);
        wxLogMessage("Using ClientSSLCert at %s", path);
        return path;
    }
    // No entry names this server. For "a:1|x.pem,y.pem" and host b the first entry is skipped, as
    // it belongs to another server, and y.pem is returned.
    for (const wxString& entry : splitEntries(setting)) {
        if (entry.find('|') == wxString::npos) {
            wxLogMessage("Using ClientSSLCert at %s", entry);
            return entry;
        }
    }
    return wxString();
}

bool SslCredentials::load(const Objects& objects, wxString& errorText)
{
    errorText.clear();
    wxString setting = application ? application->read(cfg::SSLClientCert) : wxString();
    if (!setting.empty() && !loadClientCertificate(objects, setting, errorText))
        return false;
    return loadCaChain(objects, errorText);
}

bool SslCredentials::loadClientCertificate(const Objects& objects, const wxString& setting, wxString& errorText)
{
    wxString path = selectClientCertificate(setting, host, port);
    if (path.empty()) {
        errorText = wxString::Format("Invalid SSLClientCert path %s", setting);
        return false;
    }
    // A positive result counts the certificates in the file that did not parse, so a partly
    // readable file is refused too.
    int result = mbedtls_x509_crt_parse_file(objects.clientCertificate, path.utf8_str());
    if (result != 0) {
        errorText = wxString::Format("Error -0x%04x loading client certificate when connecting to %s:%d, %s",
                                     magnitude(result), host, port, libraryText(result));
        return false;
    }
    return loadPrivateKey(objects, path, errorText);
}

int SslCredentials::parsePrivateKey(mbedtls_pk_context* key, const wxString& path, const std::string& password)
{
    // A null password tells the library that there is none, in which case an encrypted key gives
    // PASSWORD_REQUIRED.
    int result = mbedtls_pk_parse_keyfile(key, path.utf8_str(), password.empty() ? nullptr : password.c_str());
    if (result == 0 || result == MBEDTLS_ERR_PK_PASSWORD_REQUIRED || result == MBEDTLS_ERR_PK_PASSWORD_MISMATCH ||
        password.empty())
        return result;
    // Parsing again without a password shows whether the key is encrypted at all. If it is, the
    // odd failure is put down to the password, so that the caller asks again instead of giving up.
    if (mbedtls_pk_parse_keyfile(key, path.utf8_str(), nullptr) == MBEDTLS_ERR_PK_PASSWORD_REQUIRED)
        return MBEDTLS_ERR_PK_PASSWORD_MISMATCH;
    // The second parse may have filled the key, so it is emptied before the first failure is
    // returned, and the caller never gets a loaded key along with an error.
    mbedtls_pk_free(key);
    mbedtls_pk_init(key);
    return result;
}

bool SslCredentials::loadPrivateKey(const Objects& objects, const wxString& path, wxString& errorText)
{
    std::string password;
    // A miss leaves the password empty, so the first attempt then runs without one.
    SslPasswordCache::find(path, password);
    int questions = 0;
    // One attempt comes before any question, then one after each answer: with PasswordQuestions at
    // 3, the key is parsed at most four times through here. An empty answer also uses up a
    // question, since an encrypted key then reports PASSWORD_REQUIRED again.
    for (;;) {
        int result = parsePrivateKey(objects.privateKey, path, password);
        if (result == 0)
            break;
        if (result == MBEDTLS_ERR_PK_PASSWORD_REQUIRED) {
            wxLogMessage("Password is required for Client Certificate %s", path);
            if (questions >= PasswordQuestions) {
                errorText = wxString::Format("Error, password required for certificate %s, but none provided", path);
                return false;
            }
        } else if (result == MBEDTLS_ERR_PK_PASSWORD_MISMATCH) {
            wxLogMessage("Invalid password for Client Certificate %s", path);
            if (questions >= PasswordQuestions) {
                errorText = wxString::Format("Error: Password incorrect for client certificate %s", path);
                return false;
            }
        } else {
            errorText =
                wxString::Format("Error -0x%04x loading client certificate privatekey (%s) connecting to %s:%d, %s",
                                 magnitude(result), path, host, port, libraryText(result));
            return false;
        }
        PasswordBuffer answer;
        if (!askPassword || !askPassword(answer.bytes, PasswordCapacity)) {
            errorText = wxString::Format("Error, password required for certificate %s, but none provided", path);
            return false;
        }
        ++questions;
        // The source may have filled the whole capacity without a terminator, and assign reads up
        // to the first zero byte.
        answer.bytes[PasswordCapacity] = '\0';
        // The old password is overwritten first, since assign may move to a new block and release
        // the old one with its text still in it.
        mbedtls_platform_zeroize(&password[0], password.size());
        password.assign(answer.bytes);
    }
    // Reached only once the key has parsed, so a wrong password is not remembered; an empty one
    // means that the key needed none.
    if (!password.empty())
        SslPasswordCache::store(path, password);
    mbedtls_platform_zeroize(&password[0], password.size());
    // The configuration keeps pointers to the certificate and key, not copies, so both must
    // outlive it.
    int result = mbedtls_ssl_conf_own_cert(objects.config, objects.clientCertificate, objects.privateKey);
    if (result != 0) {
        errorText = wxString::Format("Error -0x%04x loading client certificate privatekey (%s) connecting to %s:%d, %s",
                                     magnitude(result), path, host, port, libraryText(result));
        return false;
    }
    return true;
}

bool SslCredentials::loadCaChain(const Objects& objects, wxString& errorText)
{
    wxString caFile = application ? application->read(cfg::SSLCAFile) : wxString();
    if (caFile.empty()) {
        errorText = wxString::Format("You must specify the SSLCAFile in the settings when connecting to %s:%d. In the "
                                     "client right click USB Hubs->Advanced Settings->Certificate Authority File",
                                     host, port);
        return false;
    }
    int result = mbedtls_x509_crt_parse_file(objects.caChain, caFile.utf8_str());
    if (result != 0) {
        errorText = wxString::Format("Error -0x%04x loading CA certificate when connecting to %s:%d, %s. Double-check "
                                     "the setting USB Hubs->Advanced Settings->Certificate Authority File",
                                     magnitude(result), host, port, libraryText(result));
        return false;
    }
    // Here too only the pointer is kept: the chain must stay alive as long as the configuration
    // uses it.
    mbedtls_ssl_conf_ca_chain(objects.config, objects.caChain, nullptr);
    return true;
}
