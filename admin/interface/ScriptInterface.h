#pragma once
// The script interface of one administration dialog: the toolkit types, base
// relations and functions a server's script may use, registered on that
// dialog's engine in their fixed order. It owns what the functions keep
// between calls (the tokenizers, the files the user chose) and lives as long
// as the engine it was registered on.

#include <memory>

class AdminChannel;
class wxString;
class wxWindow;

namespace script {
class Engine;
}

class ScriptInterface {
public:
    // dialog: the administration dialog whose controls the script reaches;
    // serverName: named in the caption of every prompt the script shows.
    ScriptInterface(wxWindow& dialog, const wxString& serverName, AdminChannel& channel);
    ~ScriptInterface();
    ScriptInterface(const ScriptInterface&) = delete;
    ScriptInterface& operator=(const ScriptInterface&) = delete;

    // The 16 base relations, 18 types and 55 functions, in that order.
    void registerOn(script::Engine& engine);
    // Before each run of the script the host starts (its top level, a
    // callback): what the functions count per run starts again.
    void startRun();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
