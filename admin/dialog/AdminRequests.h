#pragma once
// The administration windows the user asked for. A server's administration
// blob opens the password prompt only in answer to the user's own
// "Configure" for that server's connection, made a short while before: a
// server cannot open the prompt unasked (over and over, or from a server the
// user never configured). Each request answers one blob. Main thread only.

#include <chrono>

class AdminRequests {
public:
    // How long a request waits for the server's answer.
    static constexpr std::chrono::seconds kValidFor{120};

    static void requested(int connectionId);
    // True once for a connection whose request is still waiting.
    static bool take(int connectionId);
};
