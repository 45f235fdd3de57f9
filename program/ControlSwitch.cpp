#include "program/ControlSwitch.h"

#include "contract/StartupState.h"
#include "pipe/WindowsIPCClient.h"
#include "platform/ParentConsole.h"
#include "platform/SystemVersion.h"

#include <cstring>
#include <string>

namespace {

// Only a request of printable ASCII that cannot be taken for a switch: the
// engine reads other bytes through the locale, "-" from the standard input,
// and starts a whole instance for an empty request.
bool plainRequest(const char* request)
{
    if (request[0] == '\0' || request[0] == '-')
        return false;
    for (const char* c = request; *c; ++c)
        if (*c < 0x20 || *c > 0x7e)
            return false;
    return true;
}

bool controlLine(int argc, char** argv)
{
    if (argc != 3 || platform::is64BitSystemUnder32BitBuild())
        return false;
    return (std::strcmp(argv[1], "-t") == 0 || std::strcmp(argv[1], "--control") == 0) && plainRequest(argv[2]);
}

// One continuation byte, 10xxxxxx, within the bounds the lead byte allows.
bool continuation(unsigned char byte, unsigned char high = 0xbf)
{
    return byte >= 0x80 && byte <= high;
}

// The text as the engine's strings give it back after reading it as UTF-8.
// The toolkit reads the three- and four-byte forms for the character they
// encode, overlong or a surrogate's, and writes that character in its
// shortest form; a two-byte overlong form, anything above U+10FFFF or a cut
// sequence makes the whole text empty.
class EngineUtf8 {
public:
    static std::string of(const std::string& text)
    {
        std::string out;
        out.reserve(text.size());
        const auto* at = reinterpret_cast<const unsigned char*>(text.data());
        size_t left = text.size();
        while (left > 0) {
            const size_t length = take(at, left, out);
            if (length == 0)
                return std::string();
            at += length;
            left -= length;
        }
        return out;
    }

private:
    // Appends the character at `at`; the length of its sequence, 0 when it
    // is none the toolkit reads.
    static size_t take(const unsigned char* at, size_t left, std::string& out)
    {
        const unsigned char lead = at[0];
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            return 1;
        }
        if (lead >= 0xc2 && lead <= 0xdf && left >= 2 && continuation(at[1])) {
            out.append(reinterpret_cast<const char*>(at), 2);
            return 2;
        }
        if (lead >= 0xe0 && lead <= 0xef && left >= 3 && continuation(at[1]) && continuation(at[2])) {
            write((lead & 0x0fu) << 12 | (at[1] & 0x3fu) << 6 | (at[2] & 0x3fu), out);
            return 3;
        }
        if (lead >= 0xf0 && lead <= 0xf4 && left >= 4 && continuation(at[1], lead == 0xf4 ? 0x8f : 0xbf) &&
            continuation(at[2]) && continuation(at[3])) {
            write((lead & 0x07u) << 18 | (at[1] & 0x3fu) << 12 | (at[2] & 0x3fu) << 6 | (at[3] & 0x3fu), out);
            return 4;
        }
        return 0;
    }

    static void write(unsigned code, std::string& out)
    {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xc0 | code >> 6));
            out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | code >> 12));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xf0 | code >> 18));
            out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        }
    }
};

// The engine's route for a text meant for the person at the console, on a
// command line without a redirection (LocalApplication::responseOutputter):
// to the parent's console on Windows 10 and later, else, or when that
// fails, to the standard error.
void show(const std::string& text)
{
    const std::string utf8 = EngineUtf8::of(text);
    const platform::WindowsVersion version = platform::windowsVersion();
    const bool console = version.ntFamily && version.major >= 10 && platform::ParentConsole::attach();
    if (!console || !platform::ParentConsole::writeLine(utf8))
        platform::ParentConsole::writeError(utf8);
    if (console)
        platform::ParentConsole::detach();
}
} // namespace

bool ControlSwitch::run(int argc, char** argv, int& exitCode)
{
    if (!controlLine(argc, argv))
        return false;
    WindowsIPCClient::Connection connection = WindowsIPCClient::openPipe(kIpcPipeName);
    if (connection.refused)
        return false;
    std::string reply;
    if (connection.socket < 0 || !WindowsIPCClient::exchange(connection.socket, argv[2], reply, connection.error)) {
        show(connection.error);
        exitCode = StartupState::kExitError;
        return true;
    }
    show(reply);
    exitCode = StartupState::exitCodeOfReply(reply.c_str());
    return true;
}
