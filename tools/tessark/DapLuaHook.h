// The Lua side of the debugger: breakpoints, stepping and stops, through
// the plug-in's debugger hook (plugin/ScriptGuards.h, looked up in the
// loaded plug-in). A stop runs the session's stopped loop inside the hook,
// on the thread that runs the scripts, so nothing advances while stopped;
// the running entries' deadlines are paused meanwhile.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "plugin/ScriptGuards.h"
#include "tools/tessark/DapMessages.h"

class Orv_Engine;

namespace tessark {

class VariableStore;

// Where a chunk's lines stand: a file (absolute) and its line of the chunk's line 1.
struct SourceFile {
    std::string path;    // absolute, normalised
    std::string shown;   // as the scene names it
    int firstLine = 1;
};

struct Breakpoint {
    int id = 0;
    int line = 0;   // in the file
    std::string condition;
    std::string hitCondition;
    std::string logMessage;
    int hits = 0;
};

struct StopEvent {
    lua_State* L = nullptr;
    int levelBase = 0;           // the first level that is the script's
    std::string reason;          // breakpoint, step, pause, exception, entry
    std::string text;            // the error, for an exception
    bool caught = false;         // an exception that pcall catches
    std::vector<int> breakpointIds;
};

enum class StepMode { None, In, Over, Out, Pause, Entry };

class ScriptDebugger {
public:
    static ScriptDebugger& Instance();

    // Loads the plug-ins of the folder (empty: the default one) and looks
    // the debugger hook up in the script plug-in, `pluginFile`.
    bool Attach(const std::string& pluginFolder, const std::string& pluginFile, std::string* error);
    // After the run: the plug-in let go (its states are closed by then).
    void Detach();
    // Runs the stopped loop; returns once the session lets the script go on.
    void OnStop(std::function<void(const StopEvent&)> handler) { stopHandler_ = std::move(handler); }
    // A logpoint's message.
    void OnLog(std::function<void(const std::string&)> handler) { logHandler_ = std::move(handler); }
    // A script loaded a file (a module) that holds breakpoints.
    void OnSourceSeen(std::function<void(const std::string& path)> handler) { sourceSeen_ = std::move(handler); }
    // How a value is shown in a logpoint's message.
    void OnShow(std::function<std::string(lua_State*, int)> show) { show_ = std::move(show); }

    // A channel's chunk (named after the channel) stands in `file` from `firstLine`.
    void AddChunk(const std::string& chunkName, const std::string& file, int firstLine);
    // Where a chunk of Lua's `source` stands, or none.
    std::optional<SourceFile> Locate(const char* source);

    void SetBreakpoints(const std::string& path, std::vector<Breakpoint> breakpoints);
    // Stops at script errors: those that end a call into the script
    // (uncaught), those that pcall catches (caught). While caught ones stop,
    // each state's global pcall is the debugger's, which gives the same
    // results; the state's own comes back when they no longer do.
    void SetExceptionStops(bool uncaught, bool caught);
    void SetEvaluationLimit(double seconds) { evaluationLimitSeconds_ = seconds; }
    void SetEngine(Orv_Engine* engine) { engine_ = engine; }

    // How the script goes on from the stop `from` (None: to the next breakpoint).
    void Resume(StepMode mode, const StopEvent* from);
    // A stop at the next line that runs.
    void Pause(StepMode mode);
    // From any thread: a stop at the next count event of a running script
    // (within 4096 instructions), for a pause that comes while a script
    // runs on.
    void PauseSoon() { pauseSoon_.store(true); }
    // Gives every script state of the engine, and each state started from
    // now on, the hook that breakpoints and stepping need.
    void ApplyToStates();
    // The main threads of the other script states whose calls run now: the
    // stopped state was called from them.
    std::vector<lua_State*> CallerStates(lua_State* stopped) const;
    // Lets every state go: no breakpoint, no step.
    void Release();

    // Runs `code` (an expression, else a statement) in the frame at `level`
    // of the stopped thread `L`, or (level < 0) in state `L` as it is, under
    // the evaluation limit. The results are left on `L` (their count in
    // `results`); false with the error.
    bool Evaluate(lua_State* L, int level, const std::string& code, int* results, std::string* error);

private:
    ScriptDebugger() = default;
    static void Hook(lua_State* L, lua_Debug* ar);
    static void ErrorHook(lua_State* L);
    // The message handler of the debugger's pcall. Lua calls it.
    static int CaughtErrorHandler(lua_State* L);
    // Pushes 1: the debugger's pcall.
    static void PushCaughtPcall(lua_State* L);
    // lua_cpcall'd on a state: its global pcall made the debugger's, or its own again.
    static int SetCaughtPcall(lua_State* L);
    static int RestorePcall(lua_State* L);
    // The debugger's pcall as the state's, or not, as the caught stops want.
    void ApplyCaughtStops(lua_State* L);
    void HandleLine(lua_State* L, lua_Debug* ar);
    void HandleError(lua_State* L, bool caught);
    void Stop(StopEvent& stop);
    bool StepStops(lua_State* L);
    // Whether a breakpoint at the running line stops (hits counted, logpoints written).
    bool BreakpointStops(lua_State* L, Breakpoint& breakpoint);
    std::string Interpolate(lua_State* L, const std::string& message);
    int Mask() const;
    // The main threads of the engine's script states.
    std::vector<lua_State*> States() const;
    void ApplyTo(lua_State* L, int mask);
    // LuaJIT: lets the state run compiled code, or turns its compiler off.
    void CompiledCode(lua_State* L, bool allowed);
    bool Interpreted(lua_State* L);

    void* library_ = nullptr;
    // The plug-in's functions.
    bool (*setHook_)(lua_State*, ScriptDebugCallback, int) = nullptr;
    void (*setNewStateHook_)(ScriptDebugCallback, int) = nullptr;
    void (*setErrorHook_)(ScriptErrorCallback) = nullptr;
    void (*pause_)() = nullptr;
    void (*resume_)() = nullptr;
    int (*entryDepth_)(const void*) = nullptr;

    std::function<void(const StopEvent&)> stopHandler_;
    std::function<void(const std::string&)> logHandler_;
    std::function<std::string(lua_State*, int)> show_;
    std::function<void(const std::string&)> sourceSeen_;
    std::unordered_map<std::string, SourceFile> chunks_;           // channel chunks by name
    std::unordered_map<std::string, std::optional<SourceFile>> located_;
    std::map<std::string, std::map<int, Breakpoint>> breakpoints_;  // by file, by line
    bool uncaughtStops_ = false;
    bool caughtStops_ = false;
    double evaluationLimitSeconds_ = 10;
    Orv_Engine* engine_ = nullptr;

    StepMode step_ = StepMode::None;
    lua_State* stepThread_ = nullptr;
    const void* stepState_ = nullptr;
    int stepDepth_ = 0;

    bool stopped_ = false;
    std::atomic<bool> pauseSoon_{false};
    bool evaluating_ = false;
    bool inHook_ = false;
    long long evaluationDeadlineNs_ = 0;
};

}  // namespace tessark
