// A pipe server that records and answers from a script:
//
//   zr-pipe-recorder --root <platform root> --script <file> --record <file>
//
// Listens on the program's pipe under the root and prints "READY <socket
// path>" (or "FAILED <reason>") on standard output. Every request is
// appended to the record file as one line (a line feed in it written as
// "\n"). The script is read again for every request, so a test changes the
// answers while the recorder runs; each of its lines is
//
//   <request prefix> TAB <reply> [TAB <times>]
//
// and the first line whose prefix starts the request answers it (a line
// with a count answers that many times, then no more). In the reply "\n"
// stands for a line feed, "@<path>" for the whole content of a file,
// "<NOREPLY>" closes the connection without a reply and "<EXIT>" ends the
// recorder without a reply, as a service that stops. No line matches: "OK".

#include "platform/MessagePipe.h"
#include "platform/MessagePipeListener.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {
const char* const kPipeName = "\\\\.\\pipe\\zrclient";
const char* const kNoReply = "<NOREPLY>";
const char* const kExit = "<EXIT>";

struct Options {
    std::string root;
    std::string script;
    std::string record;
};

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--root")
            options.root = argv[i + 1];
        else if (name == "--script")
            options.script = argv[i + 1];
        else if (name == "--record")
            options.record = argv[i + 1];
        else
            return false;
    }
    return !options.root.empty() && !options.script.empty() && !options.record.empty();
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string unescaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    // "<prefix>\t" answers with an empty reply.
    if (!line.empty() && line.back() == '\t')
        fields.push_back("");
    return fields;
}

class Script {
public:
    explicit Script(std::string path) : path(std::move(path)) { }

    // The reply to the request, as the script says at this moment.
    std::string replyTo(const std::string& request)
    {
        std::stringstream lines(fileText(path));
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields = fieldsOf(line);
            if (fields.size() < 2 || request.compare(0, fields[0].size(), fields[0]) != 0)
                continue;
            if (fields.size() > 2 && used[line] >= std::atoi(fields[2].c_str()))
                continue;
            ++used[line];
            const std::string& reply = fields[1];
            return reply.size() > 1 && reply[0] == '@' ? fileText(reply.substr(1)) : unescaped(reply);
        }
        return "OK";
    }

private:
    std::string path;
    std::map<std::string, int> used;
};

void record(const std::string& path, const std::string& request)
{
    std::ofstream out(path, std::ios::app);
    out << escaped(request) << "\n";
}

// One request, one reply; false when the script ends the recorder.
bool serve(int socket, Script& script, const std::string& recordPath)
{
    std::string request;
    platform::PipeReadResult read = platform::readPipeMessage(socket, request, platform::kPipeRequestLimit);
    if (read.status != platform::PipeIo::Ok)
        return true;
    record(recordPath, request);
    std::string reply = script.replyTo(request);
    if (reply == kExit)
        return false;
    if (reply != kNoReply)
        platform::writePipeMessage(socket, reply);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: zr-pipe-recorder --root <dir> --script <file> --record <file>\n");
        return 2;
    }
    ::setenv("ZR_PLATFORM_ROOT", options.root.c_str(), 1);
    platform::PipeAccessRule rule;
    rule.owner = ::getuid();
    platform::MessagePipeListener listener;
    std::string reason;
    int error = 0;
    if (!listener.open(platform::pipeSocketPath(kPipeName), rule, reason, error)) {
        std::printf("FAILED %s\n", reason.c_str());
        return 1;
    }
    std::printf("READY %s\n", listener.path().c_str());
    std::fflush(stdout);
    Script script(options.script);
    for (;;) {
        platform::PipeAcceptResult accepted = listener.accept();
        if (accepted.status == platform::PipeAccept::Transient) {
            listener.sleepUnlessWoken(10);
            continue;
        }
        if (accepted.status != platform::PipeAccept::Accepted)
            break;
        bool goOn = serve(accepted.socket, script, options.record);
        platform::closeSocket(accepted.socket);
        if (!goOn)
            break;
    }
    listener.close();
    return 0;
}
