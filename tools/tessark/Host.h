// What every command of the command-line host shares: the engine with its
// plug-ins loaded from the plug-in folder, and the watch on the message
// outputs that decides whether a script error was shown.
#pragma once

#include <memory>
#include <string>

#include "engine/Engine.h"

namespace tessark {

// <folder of the running executable>/../lib/tessark: the layout of the
// build tree and of the installed tree alike.
std::string DefaultPluginFolder();

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads every plug-in of the folder (empty: DefaultPluginFolder). False
    // with a reason when the "Lua Script" plug-in is not among them.
    bool LoadPlugins(const std::string& folder, std::string* error);

    Orv_Engine& Engine() { return *engine_; }

    // Messages go to stderr, each with the name of its output, as shown.
    void EchoMessages(bool echo) { engine_->SetEchoMessages(echo); }

    // Looks at what the message outputs recorded since the last call, notes
    // whether it holds a script error, and forgets it (so a long run keeps
    // no record).
    void TakeMessages();
    bool ScriptErrorShown() const { return scriptErrorShown_; }

private:
    std::unique_ptr<Orv_Engine> engine_;
    bool scriptErrorShown_ = false;
};

}  // namespace tessark
