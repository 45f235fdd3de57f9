#pragma once
// The text commands of the control socket, one line each; see README.md.

#include "VirtualHostController.h"

#include <cstdint>
#include <string>

namespace vhci {

struct CommandReply {
    std::string text;   // the whole reply, its last line "OK", "ERROR ..." or "TIMEOUT ..."
    bool waits = false; // WAIT: the reply comes once `target` transfers have finished
    uint64_t target = 0;
    int timeoutMs = 0;
    bool quit = false;
};

class ControlCommands {
public:
    explicit ControlCommands(VirtualHostController& controller) : controller(controller) { }
    CommandReply execute(const std::string& line);

private:
    using Command = CommandReply (ControlCommands::*)(const std::string& arguments);
    CommandReply status(const std::string& arguments);
    CommandReply journal(const std::string& arguments);
    CommandReply bulk(const std::string& arguments);
    CommandReply streamTransfers(const std::string& arguments);
    CommandReply stats(const std::string& arguments);
    CommandReply results(const std::string& arguments);
    CommandReply wait(const std::string& arguments);
    CommandReply emit(const std::string& arguments);
    CommandReply unbind(const std::string& arguments);
    CommandReply set(const std::string& arguments);
    CommandReply fail(const std::string& arguments);
    CommandReply quit(const std::string& arguments);

    VirtualHostController& controller;
};

} // namespace vhci
