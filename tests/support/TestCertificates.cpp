/*
 * Runs openssl as a child process, one command per step, with keys, requests, certificates,
 * configuration and log side by side in one folder. Each step reports failure as false, and the
 * chain in make() stops at the first one and gives null. The order matters: a CA comes before the
 * leaves it signs, and the client's key before its protected copy. The folder and the outcome are
 * kept in statics, so a failed attempt is not repeated either.
 */
#include "tests/support/TestCertificates.h"

#include "platform/ExecVectors.h"

#include "tests/support/TestSupport.h"

#include <mbedtls/pk.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

extern char** environ;

namespace testing_support {

namespace {

// With prompt = no, req takes the name from [dn] instead of asking at a terminal; the commands
// below override that placeholder with -subj. The two extension sections are chosen by name, so
// renaming one means changing the command that asks for it.
const char* const OpenSslConfig = "[req]\n"
                                  "distinguished_name = dn\n"
                                  "prompt = no\n"
                                  "[dn]\n"
                                  "CN = placeholder\n"
                                  "[ca_ext]\n"
                                  "basicConstraints = critical,CA:TRUE\n"
                                  "keyUsage = critical,keyCertSign,cRLSign\n"
                                  "subjectKeyIdentifier = hash\n"
                                  "[leaf_ext]\n"
                                  "basicConstraints = CA:FALSE\n"
                                  "keyUsage = critical,digitalSignature\n";

// Runs openssl with the arguments, its output into the folder's log.
bool openssl(const std::string& folder, std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    std::vector<char*> argv = platform::execVector(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = folder + "/openssl.log";
    // Both streams append to the same log, so the messages of earlier commands survive later ones.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = 0;
    // Looks openssl up in PATH and returns an error number, with zero for success, rather than
    // setting errno.
    int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    // An openssl ended by a signal counts as a failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives an empty string for a file that cannot be opened.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool concatenate(const std::string& out, const std::vector<std::string>& parts)
{
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    for (const std::string& p : parts)
        file << readFile(p);
    return static_cast<bool>(file);
}

// Maps a short name to files in the folder: "server" stands for server.key, server.csr and
// server.crt. The methods find each other's results by these names alone.
class Maker {
public:
    explicit Maker(const std::string& folder) : folder(folder), config(folder + "/openssl.cnf")
    {
        // The temporary stream is closed at the end of this statement, so the configuration is on
        // disk before the first openssl command reads it.
        std::ofstream(config) << OpenSslConfig;
    }

    std::string path(const std::string& name) const { return folder + "/" + name; }

    // With -x509 the request is signed with its own new key in a single command. The key is left
    // unencrypted by -nodes, so that signing leaves with it needs no password.
    bool makeCa(const std::string& name, const std::string& commonName)
    {
        return openssl(folder,
                       {"req", "-x509", "-config", config, "-extensions", "ca_ext", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", path(name + ".key"), "-out",
                        path(name + ".crt"), "-days", "3", "-subj", "/CN=" + commonName});
    }

    // Two commands: the first makes a key and a request, the second has the CA sign it. The CA's
    // .crt and .key must exist by then. The leaf extensions are given at signing, because x509
    // -req does not take them over from the request by default. The subject is in openssl's slash
    // form, such as "/CN=usb-client/O=Tamsel Test".
    bool makeLeaf(const std::string& name, const std::string& ca, const std::string& subject, int serial)
    {
        return openssl(folder,
                       {"req", "-new", "-config", config, "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", path(name + ".key"), "-out", path(name + ".csr"), "-subj", subject}) &&
            openssl(folder,
                    {"x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".crt"), "-CAkey", path(ca + ".key"),
                     "-set_serial", std::to_string(serial), "-days", "3", "-extfile", config, "-extensions", "leaf_ext",
                     "-out", path(name + ".crt")});
    }

    // A protected copy of the key whose wrong password the TLS library
    // reliably reports as a mismatch (a random salt could, rarely, make a
    // wrong password decrypt to something that merely fails to parse).
    bool protectKey(const std::string& name, const std::string& password)
    {
        // Each round encrypts the same key again under a new random salt, overwriting the previous
        // copy, until the wrong password gives the wanted error.
        for (int attempt = 0; attempt < 8; ++attempt) {
            // The traditional PEM form: what this TLS library decrypts.
            if (!openssl(folder,
                         {"ec", "-in", path(name + ".key"), "-out", path(name + "-protected.key"), "-aes256",
                          "-passout", "pass:" + password}))
                return false;
            if (mismatchReported(path(name + "-protected.key")))
                return true;
        }
        return false;
    }

private:
    // Only the mismatch error counts. A parse error of another kind, or a successful parse, sends
    // protectKey into another round.
    static bool mismatchReported(const std::string& keyFile)
    {
        mbedtls_pk_context key;
        mbedtls_pk_init(&key);
        int result = mbedtls_pk_parse_keyfile(&key, keyFile.c_str(), "not the password");
        mbedtls_pk_free(&key);
        return result == MBEDTLS_ERR_PK_PASSWORD_MISMATCH;
    }

    std::string folder;
    std::string config;
};

std::unique_ptr<TestCertificates> make(const std::string& folder)
{
    auto set = std::make_unique<TestCertificates>();
    Maker maker(folder);
    set->folder = folder;
    set->protectedPassword = "s3cret-Key";
    // The same subject as the slash form passed to makeLeaf for the client below; change the two
    // together.
    set->clientSubject = "CN=usb-client, O=Tamsel Test";
    // Both server certificates carry the same name, so they differ by their issuer and not by a
    // host name. The serials 2 and 4 keep the two leaves of the first CA distinct.
    if (!maker.makeCa("ca", "Tamsel Test CA") || !maker.makeCa("other-ca", "Other Test CA") ||
        !maker.makeLeaf("server", "ca", "/CN=simhub.local", 2) ||
        !maker.makeLeaf("other-server", "other-ca", "/CN=simhub.local", 3) ||
        !maker.makeLeaf("client", "ca", "/CN=usb-client/O=Tamsel Test", 4) ||
        !maker.protectKey("client", set->protectedPassword))
        return nullptr;
    set->caFile = maker.path("ca.crt");
    set->serverCertificate = maker.path("server.crt");
    set->serverKey = maker.path("server.key");
    set->otherCaFile = maker.path("other-ca.crt");
    set->otherServerCertificate = maker.path("other-server.crt");
    set->otherServerKey = maker.path("other-server.key");
    set->clientPem = maker.path("client.pem");
    set->clientProtectedPem = maker.path("client-protected.pem");
    // Both files hold the same certificate and the same key pair; only the encryption of the key
    // differs.
    if (!concatenate(set->clientPem, {maker.path("client.crt"), maker.path("client.key")}) ||
        !concatenate(set->clientProtectedPem, {maker.path("client.crt"), maker.path("client-protected.key")}))
        return nullptr;
    return set;
}

} // namespace

// The folder is declared first because the set is made inside it, and statics are destroyed in
// reverse order, so it also outlives the set. The pointer stays owned here; callers must not
// delete it.
const TestCertificates* TestCertificates::get()
{
    static TempDir folder;
    static std::unique_ptr<TestCertificates> set = [] {
        auto made = make(folder.path());
        if (!made)
            std::cerr << "Test certificates could not be made; see " << folder.path() << "/openssl.log\n";
        return made;
    }();
    return set.get();
}

} // namespace testing_support
