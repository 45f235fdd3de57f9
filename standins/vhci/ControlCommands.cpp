/*
 * Turns one text line from the control socket into a checked call on the controller. The first
 * word picks a handler from a table, and the rest of the line is its argument string, which the
 * handler parses in full before it touches the controller. A bad argument therefore gives an ERROR
 * line and changes nothing. WAIT is the odd one out: it answers with a target and a timeout that
 * the caller has to settle later. No state is kept here between lines.
 */
#include "ControlCommands.h"

#include <array>
#include <cctype>
#include <sstream>
#include <utility>

namespace vhci {

namespace {
// Caps the length before emit() sizes its buffer, so one command cannot ask for more than 9 MiB.
constexpr uint32_t kMaxEmitPayload = 0x900000;
// The limit for a single transfer, 8 MiB; the count or total given beside it multiplies this.
constexpr uint32_t kMaxBulkLength = 0x800000;

// The lines passed in must be empty or end in a newline, or the final OK would not stand on a line
// of its own.
CommandReply ok(const std::string& lines = std::string())
{
    return CommandReply{lines + "OK\n"};
}

CommandReply error(const std::string& why)
{
    return CommandReply{"ERROR " + why + "\n"};
}

// Reads unsigned numbers: decimal, or hexadecimal with 0x.
bool readNumber(std::istringstream& in, uint64_t limit, uint64_t* out)
{
    std::string word;
    // stoull takes a minus sign and wraps the value round, so "-1" would pass as the largest
    // 64-bit number if it were not refused here.
    if (!(in >> word) || word.empty() || word[0] == '-')
        return false;
    size_t used = 0;
    unsigned long long value = 0;
    try {
        // Base 0 lets the prefix choose the base: 0x10 gives 16, and a leading zero means octal,
        // so 010 gives 8.
        value = std::stoull(word, &used, 0);
    } catch (...) {
        return false;
    }
    // Refuses trailing characters: for "12x" stoull stops after 2 of 3 characters.
    if (used != word.size() || value > limit)
        return false;
    *out = value;
    return true;
}

// Appends to the output as it goes, so after a false return the output may hold the bytes before
// the bad pair; the caller has to discard it.
bool readHex(const std::string& text, Bytes* out)
{
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        // Both digits are tested first because stoul alone would accept a pair such as "+5". The
        // casts matter because isxdigit is undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        out->push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return true;
}
} // namespace

CommandReply ControlCommands::execute(const std::string& line)
{
    static const std::array<std::pair<const char*, Command>, 12> table{{
        {"STATUS", &ControlCommands::status},
        {"JOURNAL", &ControlCommands::journal},
        {"BULK", &ControlCommands::bulk},
        {"STREAM", &ControlCommands::streamTransfers},
        {"STATS", &ControlCommands::stats},
        {"RESULTS", &ControlCommands::results},
        {"WAIT", &ControlCommands::wait},
        {"EMIT", &ControlCommands::emit},
        {"UNBIND", &ControlCommands::unbind},
        {"SET", &ControlCommands::set},
        {"FAIL", &ControlCommands::fail},
        {"QUIT", &ControlCommands::quit},
    }};
    // Without a space, find gives npos and substr takes the whole line. "BULK 1 0x81 512" splits
    // into "BULK" and "1 0x81 512". The match is exact, including upper case.
    std::string word = line.substr(0, line.find(' '));
    std::string arguments = word.size() < line.size() ? line.substr(word.size() + 1) : std::string();
    for (const auto& entry : table)
        if (word == entry.first)
            return (this->*entry.second)(arguments);
    return error("unknown command");
}

CommandReply ControlCommands::status(const std::string&)
{
    return ok(controller.statusReport());
}

CommandReply ControlCommands::journal(const std::string& arguments)
{
    if (arguments == "CLEAR") {
        controller.clearJournal();
        return ok();
    }
    return ok(controller.journalReport());
}

CommandReply ControlCommands::bulk(const std::string& arguments)
{
    std::istringstream in(arguments);
    uint64_t local = 0, endpoint = 0, length = 0, count = 1;
    if (!readNumber(in, 255, &local) || !readNumber(in, 255, &endpoint) || !readNumber(in, kMaxBulkLength, &length))
        return error("usage: BULK <address> <endpoint> <length> [<count>]");
    // Skipping the blanks first tells a missing count, which stays 1, from a malformed one, which
    // is an error.
    if (in >> std::ws, !in.eof()) {
        if (!readNumber(in, 100000, &count))
            return error("usage: BULK <address> <endpoint> <length> [<count>]");
    }
    std::string why;
    if (!controller.issueBulk(static_cast<uint8_t>(local), static_cast<uint8_t>(endpoint),
                              static_cast<uint32_t>(length), static_cast<uint32_t>(count), &why))
        return error(why);
    return ok();
}

CommandReply ControlCommands::streamTransfers(const std::string& arguments)
{
    std::istringstream in(arguments);
    uint64_t local = 0, endpoint = 0, length = 0, outstanding = 0, total = 0;
    if (!readNumber(in, 255, &local) || !readNumber(in, 255, &endpoint) || !readNumber(in, kMaxBulkLength, &length) ||
        !readNumber(in, 4096, &outstanding) || !readNumber(in, UINT64_MAX, &total))
        return error("usage: STREAM <address> <endpoint> <length> <outstanding> <total>");
    std::string why;
    // An outstanding count of 0 passes the parser; startStream refuses it with its own message.
    if (!controller.startStream(static_cast<uint8_t>(local), static_cast<uint8_t>(endpoint),
                                static_cast<uint32_t>(length), static_cast<uint32_t>(outstanding), total, &why))
        return error(why);
    return ok();
}

CommandReply ControlCommands::stats(const std::string&)
{
    return ok(controller.statsReport());
}

CommandReply ControlCommands::results(const std::string&)
{
    return ok(controller.resultsReport());
}

CommandReply ControlCommands::wait(const std::string& arguments)
{
    std::istringstream in(arguments);
    uint64_t target = 0, timeout = 0;
    if (!readNumber(in, UINT64_MAX, &target) || !readNumber(in, 600000, &timeout))
        return error("usage: WAIT <finished transfers> <timeout ms>");
    // Nothing blocks here and the text stays empty. The timeout limit of 600000 keeps the cast to
    // int in range.
    CommandReply reply;
    reply.waits = true;
    reply.target = target;
    reply.timeoutMs = static_cast<int>(timeout);
    return reply;
}

CommandReply ControlCommands::emit(const std::string& arguments)
{
    std::istringstream in(arguments);
    uint64_t type = 0, address = 0, length = 0;
    if (!readNumber(in, 255, &type) || !readNumber(in, UINT32_MAX, &address) ||
        !readNumber(in, kMaxEmitPayload, &length))
        return error("usage: EMIT <type> <address> <payload length> [<hex payload>]");
    Bytes payload;
    std::string hex;
    if (in >> hex && !readHex(hex, &payload))
        return error("payload is not hexadecimal");
    if (payload.size() > length)
        return error("payload longer than its length");
    // Pads with zeros up to the stated length: "EMIT 1 2 4 0a0b" sends the payload 0a 0b 00 00.
    payload.resize(length, 0);
    controller.emit(static_cast<uint8_t>(type), static_cast<uint32_t>(address), payload);
    return ok();
}

CommandReply ControlCommands::unbind(const std::string& arguments)
{
    std::istringstream in(arguments);
    uint64_t local = 0;
    if (!readNumber(in, 255, &local))
        return error("usage: UNBIND <address>");
    if (!controller.requestUnbind(static_cast<uint8_t>(local)))
        return error("no device at that address");
    return ok();
}

CommandReply ControlCommands::set(const std::string& arguments)
{
    std::istringstream in(arguments);
    std::string key;
    uint64_t value = 0;
    // The value is read only after the key has been accepted, and any nonzero login-answer counts
    // as on.
    if (!(in >> key) || (key != "login-version" && key != "login-answer") || !readNumber(in, 255, &value))
        return error("usage: SET login-version <n> | SET login-answer 0|1");
    if (key == "login-version")
        controller.setLoginVersion(static_cast<uint8_t>(value));
    else
        controller.setLoginAnswered(value != 0);
    return ok();
}

CommandReply ControlCommands::fail(const std::string& arguments)
{
    std::istringstream in(arguments);
    std::string which;
    uint64_t code = 0, count = 1;
    if (!(in >> which) || (which != "read" && which != "write") || !readNumber(in, UINT32_MAX, &code))
        return error("usage: FAIL read|write <error> [<count>]");
    if (in >> std::ws, !in.eof()) {
        if (!readNumber(in, 100000, &count))
            return error("usage: FAIL read|write <error> [<count>]");
    }
    // A count of 0 is allowed and cancels failures still pending for that direction.
    controller.failNext(which == "read", static_cast<uint32_t>(code), static_cast<uint32_t>(count));
    return ok();
}

CommandReply ControlCommands::quit(const std::string&)
{
    CommandReply reply = ok();
    reply.quit = true;
    return reply;
}

} // namespace vhci
