// The commands of the command-line host and what they share. Each command
// takes the arguments after its name and gives the exit status: 0 success,
// 1 a script failed (or a file could not be written or read whole), 2 a
// mistake in the command line or the scene.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

class Kel_Lua;

namespace tessark {

class ArgReader;
class Host;
enum class MessageShowing;
struct SceneDescription;
struct BuiltScene;
struct SceneChannel;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int CommandRun(const std::vector<std::string>& args);
int CommandCheck(const std::vector<std::string>& args);
int CommandSave(const std::vector<std::string>& args);
int CommandDump(const std::vector<std::string>& args);
int CommandInit(const std::vector<std::string>& args);
int CommandDap(const std::vector<std::string>& args);  // DapSession.cpp

// A command of the tool: the help's line and the function that runs it.
// A new command is one row of the table (CommandTable.cpp).
struct CommandInfo {
    const char* name;
    const char* operands;   // as the help shows them after the name
    const char* summary;    // one sentence, no full stop
    int (*run)(const std::vector<std::string>& args);
};
std::span<const CommandInfo> CommandTable();
// The command of the name, or none.
const CommandInfo* FindCommand(const std::string& name);

// Reads a scene file; then loads the plug-ins and builds the scene. Each
// prints what went wrong ("file:line:column: message") on stderr and gives
// kExitOk or kExitUsage.
int ReadScene(const std::string& path, SceneDescription* described);

// How a script's failure is shown: its error at the script's file and line,
// and below it the Lua traceback of the failing call unless
// --no-traceback.
struct ScriptShowing {
    bool traceback = true;
};
// Takes --no-traceback; true when the next argument was it.
bool ReadShowingOption(ArgReader& reader, ScriptShowing* showing);

// Takes --messages all|errors|none; true when the next argument was it (a
// bad value sets the reader's error).
bool ReadMessagesOption(ArgReader& reader, MessageShowing* messages);

// The script guards of run and check: --time-limit SECONDS, --memory-limit
// MIB, --total-memory-limit MIB, --load-limit MIB, as given.
struct GuardOptions {
    std::string timeLimit;
    std::string memoryLimit;
    std::string totalMemoryLimit;  // --total-memory-limit MIB; none: half the machine's memory
    std::string loadLimit;         // --load-limit MIB; none: a quarter of the machine's memory
};
// Takes one of the guard options; true when the next argument was one
// (a bad value sets the reader's error).
bool ReadGuardOption(ArgReader& reader, GuardOptions* guards);
// Puts the limits given into the environment, where the plug-in reads them
// when it is loaded: call before the plug-ins are.
void ApplyGuards(const GuardOptions& guards);

// Loads the plug-ins and builds the scene; the message outputs are echoed
// at the scripts' positions when taken (`afterStart` is called after each
// script's start).
int StartScene(Host& host, const std::string& plugins, const SceneDescription& described, BuiltScene* scene,
               const std::function<void(const SceneChannel&)>& afterStart);
// StartScene as a running host does it: what each start showed taken after
// it, and the scripts that did not start reported (ReportStartFailures'
// answer in `startFailed`); `afterStart`, when given, is called after each
// start too.
int StartEchoedScene(Host& host, const std::string& plugins, const SceneDescription& described, BuiltScene* scene,
                     bool* startFailed, const ScriptShowing& showing,
                     const std::function<void(const SceneChannel&)>& afterStart = {});

// Prints, for each script of the scene that did not start and whose failure
// no message output has shown, why; true when any script did not start.
bool ReportStartFailures(Host& host, const BuiltScene& scene, const ScriptShowing& showing);
// The same for one script that did not start: why (unless a message output
// showed it) and its traceback; notes a shown script error.
void ReportStartFailure(Host& host, const SceneChannel& channel, const ScriptShowing& showing);

// Prints "tessark: <label>: <what>: <error>" at the script's positions,
// then its traceback; notes a shown script error.
void ShowScriptFailure(Host& host, const SceneChannel& channel, const char* what, Kel_Lua* script,
                       const ScriptShowing& showing);
// Prints the traceback of the script's last failing call, one frame a line.
void ShowTraceback(Host& host, const SceneChannel& channel, Kel_Lua* script, const ScriptShowing& showing);

// Why a file cannot be written at `path`, as ": <reason>" (empty when no
// reason is seen): for writers that only say that they failed.
std::string WriteFailureReason(const std::string& path);

}  // namespace tessark
