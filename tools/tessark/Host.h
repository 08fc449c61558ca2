// What every command of the command-line host shares: the engine with its
// plug-ins loaded from the plug-in folder, and the watch on the message
// outputs that decides whether a script error was shown.
#pragma once

#include <memory>
#include <string>

#include "engine/Engine.h"
#include "tools/tessark/ScriptPositions.h"

namespace tessark {

// <folder of the running executable>/../lib/tessark: the layout of the
// build tree and of the installed tree alike.
std::string DefaultPluginFolder();
// <folder of the running executable>/../share/tessark, normalised: the
// editor support (the build tree holds a copy, as the installed tree does).
std::string ShareFolder();

// Which of the engine's messages are echoed: every one, the errors only
// (the script-error and load-error outputs, and a script that could not
// start), or none.
enum class MessageShowing { All, Errors, None };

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

    // Messages go to stderr, each after the name of its output, with the
    // scripts' positions given as files (see ScriptPositions), when
    // TakeMessages takes them.
    void EchoMessages(bool echo) { echo_ = echo; }
    void FilterMessages(MessageShowing showing) { showing_ = showing; }
    // Whether an engine's report of a failed script reaches the user (else
    // the tool says it itself).
    bool EchoesScriptErrors() const { return echo_ && showing_ != MessageShowing::None; }
    ScriptPositions& Positions() { return positions_; }
    // A text of the scripts as the tool shows it: chunk positions given as
    // the scripts' files and lines (`chunk` and `origin` as for
    // ScriptPositions::Rewrite), paths under the current folder relative to
    // it, and a memory-limit failure naming the limit.
    std::string Shown(const std::string& text, const std::string* chunk = nullptr,
                      const ScriptOrigin* origin = nullptr) const;

    // Looks at what the message outputs recorded since the last call, prints
    // it when echoing, notes whether it holds a script error, and forgets it
    // (so a long run keeps no record). `chunk` and `origin`, when given, are
    // the script whose call showed the messages; a message whose detail is
    // `omitDetail` is not printed (its caller shows that text itself).
    void TakeMessages(const std::string* chunk = nullptr, const ScriptOrigin* origin = nullptr,
                      const std::string* omitDetail = nullptr);
    bool ScriptErrorShown() const { return scriptErrorShown_; }
    // The tool showed a script's failure itself.
    void NoteScriptError() { scriptErrorShown_ = true; }

private:
    std::unique_ptr<Orv_Engine> engine_;
    ScriptPositions positions_;
    bool echo_ = false;
    MessageShowing showing_ = MessageShowing::All;
    std::string memoryLimit_;   // the states' memory limit in MiB, as set; "" for none
    bool scriptErrorShown_ = false;
    using SetOverrunHook = void (*)(void (*)(double));
    SetOverrunHook setOverrunHook_ = nullptr;  // the plug-in's, once loaded
};

}  // namespace tessark
