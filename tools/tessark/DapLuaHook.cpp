// The Lua side of the debugger (see DapLuaHook.h).
//
// Lua is built as C: a Lua error longjmps past C++ destructors. The hook
// itself raises only the evaluation's time limit, from a frame that holds
// no C++ object; everything else it does reads the state raw, and code the
// user gives runs in a protected resume of a thread of its own.
#include "tools/tessark/DapLuaHook.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

extern "C" {
#include <lauxlib.h>
}
#if __has_include(<luajit.h>)
extern "C" {
#include <luajit.h>
}
#endif

#include "engine/Engine.h"
#include "host/Guid.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"
#include "tools/tessark/Host.h"
#include "tools/tessark/DapVariables.h"

namespace tessark {

namespace {

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const void* StateKey(lua_State* L) {
    void* key = nullptr;
    lua_getallocf(L, &key);
    return key;
}

int Depth(lua_State* L) {
    lua_Debug ar;
    int depth = 0;
    while (lua_getstack(L, depth, &ar)) ++depth;
    return depth;
}

std::string Normalised(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    return absolute.lexically_normal().string();
}

// Runs the debugger's own work inside a hook or a handler that Lua calls:
// a failure of it (memory) leaves the script running as it was, and no C++
// exception of ours reaches Lua. Under LuaJIT a Lua error unwinds as an
// exception of its own, which goes on.
template <typename Work>
void RunInsideLua(Work&& work) {
    try {
        work();
#ifdef LUAJIT_VERSION
    } catch (const std::exception&) {
#else
    } catch (...) {
#endif
    }
}

// --- the debugger's pcall, while errors that pcall catches stop ---

// Registry keys of a state whose global pcall is the debugger's: the
// debugger's, and the state's own.
const char kCaughtPcallKey = 0;
const char kStatePcallKey = 0;

// Whether the registry holds a value at `key`. Pushes 0.
bool InRegistry(lua_State* L, const char* key) {
    /* stack: value */
    lua_pushlightuserdata(L, const_cast<char*>(key));
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool present = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return present;
}

// Pushes 1: the registry's value at `key`.
void PushFromRegistry(lua_State* L, const char* key) {
    lua_pushlightuserdata(L, const_cast<char*>(key));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

#ifdef LUAJIT_VERSION
// LuaJIT lets a coroutine yield across pcall and xpcall but not across a C
// function, so its stand-in is Lua: it tail-calls xpcall, which leaves no
// frame of its own on the stack. Its lines are not the script's.
const char kCaughtPcallName[] = "=pcall (debugger)";
const char kCaughtPcallSource[] =
    "local xpcall, select, error, handler = ...\n"
    "return function(...)\n"
    "  if select('#', ...) == 0 then error(\"bad argument #1 to 'pcall' (value expected)\", 0) end\n"
    "  local f = ...\n"
    "  return xpcall(f, handler, select(2, ...))\n"
    "end\n";
#else
// pcall (f, ...) as the base library's, a C function too, with the
// debugger's message handler (upvalue 1).
int CaughtPcall(lua_State* L) {
    luaL_checkany(L, 1);
    /* stack: f, ... -> handler, f, ... -> handler, results or error -> ok, results or error */
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    const int status = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}
#endif

#ifdef LUAJIT_VERSION
// Gives no results: raises, to end the coroutine it runs in.
int RaiseToLeave(lua_State* L) {
    lua_pushliteral(L, "leave");
    return lua_error(L);
}
#endif

// --- the evaluation's scope: run inside the evaluation's thread ---

// The innermost local of the frame named `key`, 0 for none. Pushes 0.
int FindLocal(lua_State* T, lua_Debug* ar, const char* key) {
    int found = 0;
    for (int n = 1;; ++n) {
        const char* name = lua_getlocal(T, ar, n);
        if (!name) return found;
        lua_pop(T, 1);
        if (std::strcmp(name, key) == 0) found = n;
    }
}

// The upvalue named `key` of the function on top of T, 0 for none.
// Pushes 0.
int FindUpvalue(lua_State* T, const char* key) {
    for (int n = 1;; ++n) {
        const char* name = lua_getupvalue(T, -1, n);
        if (!name) return 0;
        lua_pop(T, 1);
        if (std::strcmp(name, key) == 0) return n;
    }
}

// Upvalues of both: 1 the stopped thread, 2 the level, 3 the frame's globals.
// Finds the innermost local, then the upvalue, named `key` of the frame;
// pushes it on `into` and gives true.
bool PushFrameVariable(lua_State* into, lua_State* T, int level, const char* key) {
    lua_Debug ar;
    if (!lua_getstack(T, level, &ar)) return false;
    if (const int local = FindLocal(T, &ar, key)) {
        lua_getlocal(T, &ar, local);
        lua_xmove(T, into, 1);
        return true;
    }
    if (!lua_getinfo(T, "f", &ar)) return false;
    /* stack: function -> function, upvalue -> upvalue (moved to into) */
    const int upvalue = FindUpvalue(T, key);
    if (upvalue) {
        lua_getupvalue(T, -1, upvalue);
        lua_remove(T, -2);
        lua_xmove(T, into, 1);
        return true;
    }
    lua_pop(T, 1);
    return false;
}

int ScopeIndex(lua_State* E) {
    lua_State* T = lua_tothread(E, lua_upvalueindex(1));
    const int level = int(lua_tointeger(E, lua_upvalueindex(2)));
    const char* key = lua_type(E, 2) == LUA_TSTRING ? lua_tostring(E, 2) : nullptr;
    lua_checkstack(T, 4);
    if (key && PushFrameVariable(E, T, level, key)) return 1;
    /* stack: env, key -> globals[key] */
    lua_settop(E, 2);
    lua_gettable(E, lua_upvalueindex(3));
    return 1;
}

int ScopeNewIndex(lua_State* E) {
    lua_State* T = lua_tothread(E, lua_upvalueindex(1));
    const int level = int(lua_tointeger(E, lua_upvalueindex(2)));
    const char* key = lua_type(E, 2) == LUA_TSTRING ? lua_tostring(E, 2) : nullptr;
    lua_checkstack(T, 4);
    lua_Debug ar;
    if (key && lua_getstack(T, level, &ar)) {
        if (const int local = FindLocal(T, &ar, key)) {
            lua_pushvalue(E, 3);
            lua_xmove(E, T, 1);
            lua_setlocal(T, &ar, local);
            return 0;
        }
        if (lua_getinfo(T, "f", &ar)) {
            /* stack: function -> function, value -> function -> (popped) */
            const int upvalue = FindUpvalue(T, key);
            if (upvalue) {
                lua_pushvalue(E, 3);
                lua_xmove(E, T, 1);
                lua_setupvalue(T, -2, upvalue);
            }
            lua_pop(T, 1);
            if (upvalue) return 0;
        }
    }
    /* stack: env, key, value -> globals[key] = value */
    lua_settop(E, 3);
    lua_settable(E, lua_upvalueindex(3));
    return 0;
}

// Pushes 1 on E: the scope table of the frame at `level` of T (a table
// whose metatable reads and writes the frame's locals, upvalues and
// globals). `frames` more levels run on T now (the call that makes it).
void PushFrameScope(lua_State* E, lua_State* T, int level, int frames) {
    lua_Debug ar;
    /* stack: env, mt, T, level, globals, closure */
    lua_newtable(E);
    lua_createtable(E, 0, 2);
    for (int i = 0; i < 2; ++i) {
        lua_pushthread(T);
        lua_xmove(T, E, 1);
        lua_pushinteger(E, level);
        if (lua_getstack(T, level + frames, &ar) && lua_getinfo(T, "f", &ar)) {
            lua_getfenv(T, -1);
            lua_remove(T, -2);
            lua_xmove(T, E, 1);
        } else {
            lua_pushvalue(E, LUA_GLOBALSINDEX);
        }
        lua_pushcclosure(E, i == 0 ? ScopeIndex : ScopeNewIndex, 3);
        lua_setfield(E, -2, i == 0 ? "__index" : "__newindex");
    }
    lua_setmetatable(E, -2);
}

// What PrepareEvaluation makes: the thread, under a registry reference.
struct Preparation {
    lua_State* L;
    int level;
    const char* expression;
    size_t expressionLength;
    const char* statement;
    size_t statementLength;
    int ref;
    bool leaveHook;  // LuaJIT: the hook that runs now no longer keeps others from running
};

// In lua_cpcall: a new thread of L holding the code compiled (as an
// expression, else as a statement), with the frame's scope as its
// environment when a level is given; or, when the code does not compile,
// the compiler's message. Gives no results.
int PrepareEvaluation(lua_State* C) {
    auto* p = static_cast<Preparation*>(lua_touserdata(C, 1));
#ifdef LUAJIT_VERSION
    if (p->leaveHook) {
        // LuaJIT runs no hook while one runs (a stop, a condition), which
        // would leave the evaluation's count events out, and with them its
        // time limit. It takes its hook as left when an error ends a
        // coroutine: a throwaway one raises.
        /* stack of C: &p, T -> &p */
        lua_State* T = lua_newthread(C);
        lua_pushcfunction(T, RaiseToLeave);
        lua_resume(T, 0);
        lua_pop(C, 1);
    }
#endif
    /* stack of C: &p, E -> registry[ref] = E; of E: function or message */
    lua_State* E = lua_newthread(C);
    if (luaL_loadbuffer(E, p->expression, p->expressionLength, "=(evaluate)") != 0) {
        lua_settop(E, 0);
        if (luaL_loadbuffer(E, p->statement, p->statementLength, "=(evaluate)") != 0) {
            p->ref = luaL_ref(C, LUA_REGISTRYINDEX);
            return 0;
        }
    }
    if (p->level >= 0) {
        // Made on the running thread (whose errors this call catches), then handed over.
        lua_checkstack(p->L, 4);
        // C is p->L, one level deeper for this protected call.
        PushFrameScope(C, p->L, p->level, 1);
        lua_xmove(C, E, 1);
        lua_setfenv(E, -2);
    }
    p->ref = luaL_ref(C, LUA_REGISTRYINDEX);
    return 0;
}

}  // namespace

ScriptDebugger& ScriptDebugger::Instance() {
    static ScriptDebugger debugger;
    return debugger;
}

bool ScriptDebugger::Attach(const std::string& pluginFolder, const std::string& pluginFile, std::string* error) {
    // Loaded now, the way the engine loads it (and keeps it: an engine
    // never unloads a plug-in), so that the first state's main chunk
    // already has the hook; the run's engine then shares this copy.
    {
        Host loader;
        std::string reason;
        if (!loader.LoadPlugins(pluginFolder, &reason)) {
            *error = reason;
            return false;
        }
    }
    void* library = dlopen(pluginFile.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    library_ = library;
    if (!library) {
        *error = std::string("cannot load the plug-in: ") + dlerror();
        return false;
    }
    setHook_ = reinterpret_cast<decltype(setHook_)>(dlsym(library, "SetScriptDebugHook"));
    setNewStateHook_ = reinterpret_cast<decltype(setNewStateHook_)>(dlsym(library, "SetNewStateDebugHook"));
    setErrorHook_ = reinterpret_cast<decltype(setErrorHook_)>(dlsym(library, "SetScriptErrorHook"));
    pause_ = reinterpret_cast<decltype(pause_)>(dlsym(library, "PauseScriptDeadline"));
    resume_ = reinterpret_cast<decltype(resume_)>(dlsym(library, "ResumeScriptDeadline"));
    entryDepth_ = reinterpret_cast<decltype(entryDepth_)>(dlsym(library, "GetScriptEntryDepth"));
    if (!setHook_ || !setNewStateHook_ || !setErrorHook_ || !pause_ || !resume_ || !entryDepth_) {
        *error = "the plug-in " + pluginFile + " has no debugger hook";
        return false;
    }
    setErrorHook_(ErrorHook);
    return true;
}

void ScriptDebugger::Detach() {
    if (!library_) return;
    if (setNewStateHook_) setNewStateHook_(nullptr, 0);
    if (setErrorHook_) setErrorHook_(nullptr);
    setHook_ = nullptr;
    setNewStateHook_ = nullptr;
    setErrorHook_ = nullptr;
    engine_ = nullptr;
    // The reference is kept as the engine keeps its own: the library stays.
}

void ScriptDebugger::AddChunk(const std::string& chunkName, const std::string& file, int firstLine) {
    chunks_.emplace(chunkName, SourceFile{Normalised(file), file, firstLine});
    located_.clear();
}

std::optional<SourceFile> ScriptDebugger::Locate(const char* source) {
    if (!source) return std::nullopt;
    const auto known = located_.find(source);
    if (known != located_.end()) return known->second;
    std::optional<SourceFile> found;
    if (source[0] == '@') {
        const std::string path = Normalised(source + 1);
        std::error_code error;
        std::string shown = std::filesystem::relative(path, std::filesystem::current_path(), error).string();
        if (error || shown.empty() || shown.rfind("..", 0) == 0) shown = path;
        found = SourceFile{path, shown, 1};
    } else if (source[0] != '=') {
        const auto chunk = chunks_.find(source);
        if (chunk != chunks_.end()) found = chunk->second;
    }
    located_.emplace(source, found);
    // A file first loaded now (a module) may hold breakpoints set before.
    if (found && source[0] == '@' && sourceSeen_ && breakpoints_.count(found->path)) sourceSeen_(found->path);
    return found;
}

void ScriptDebugger::SetBreakpoints(const std::string& path, std::vector<Breakpoint> breakpoints) {
    std::map<int, Breakpoint>& lines = breakpoints_[Normalised(path)];
    lines.clear();
    for (Breakpoint& breakpoint : breakpoints) lines[breakpoint.line] = std::move(breakpoint);
    if (lines.empty()) breakpoints_.erase(Normalised(path));
    ApplyToStates();
}

int ScriptDebugger::Mask() const {
    // The count events (the time guard's) bring a pause to a script that
    // runs on; while caught errors stop, a new state's first line gives it
    // the debugger's pcall before its script can keep the state's own.
    return (!breakpoints_.empty() || step_ != StepMode::None || caughtStops_ ? LUA_MASKLINE : 0) | LUA_MASKCOUNT;
}

#ifdef LUAJIT_VERSION
namespace {
// Registry key of the mark of a state whose compiler the debugger turned
// off. Kept in the state, so that a new state never takes an old one's mark.
const char kInterpretedKey = 0;

bool MarkedInterpreted(lua_State* L) {
    /* stack: mark */
    lua_pushlightuserdata(L, const_cast<char*>(&kInterpretedKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool marked = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return marked;
}

void MarkInterpreted(lua_State* L, bool marked) {
    /* stack: key, mark -> registry[key] = mark */
    lua_pushlightuserdata(L, const_cast<char*>(&kInterpretedKey));
    lua_pushboolean(L, marked);
    lua_rawset(L, LUA_REGISTRYINDEX);
}
}  // namespace
#endif

bool ScriptDebugger::Interpreted(lua_State* L) {
#ifdef LUAJIT_VERSION
    return MarkedInterpreted(L);
#else
    static_cast<void>(L);
    return false;
#endif
}

void ScriptDebugger::CompiledCode(lua_State* L, bool allowed) {
#ifdef LUAJIT_VERSION
    // Compiled code calls no hook: a state with breakpoints runs interpreted.
    lua_checkstack(L, 2);
    const bool marked = MarkedInterpreted(L);
    if (!allowed && !marked) {
        luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_FLUSH);
        luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
        MarkInterpreted(L, true);
    } else if (allowed && marked) {
        luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_ON);
        MarkInterpreted(L, false);
    }
#else
    static_cast<void>(L);
    static_cast<void>(allowed);
#endif
}

void ScriptDebugger::ApplyTo(lua_State* L, int mask) {
    setHook_(L, Hook, mask);
    CompiledCode(L, (mask & LUA_MASKLINE) == 0);
    ApplyCaughtStops(L);
}

void ScriptDebugger::SetExceptionStops(bool uncaught, bool caught) {
    uncaughtStops_ = uncaught;
    caughtStops_ = caught;
    ApplyToStates();
}

void ScriptDebugger::PushCaughtPcall(lua_State* L) {
#ifdef LUAJIT_VERSION
    /* stack: chunk, xpcall, select, error, handler -> pcall */
    if (luaL_loadbuffer(L, kCaughtPcallSource, sizeof kCaughtPcallSource - 1, kCaughtPcallName) != 0) lua_error(L);
    for (const char* name : {"xpcall", "select", "error"}) {
        lua_pushstring(L, name);
        lua_rawget(L, LUA_GLOBALSINDEX);
    }
    lua_pushcfunction(L, CaughtErrorHandler);
    lua_call(L, 4, 1);
#else
    /* stack: handler -> pcall */
    lua_pushcfunction(L, CaughtErrorHandler);
    lua_pushcclosure(L, CaughtPcall, 1);
#endif
}

int ScriptDebugger::SetCaughtPcall(lua_State* L) {
    if (InRegistry(L, &kCaughtPcallKey)) return 0;
    /* stack: key, the state's pcall -> (registry); key, the debugger's -> (registry) */
    lua_pushlightuserdata(L, const_cast<char*>(&kStatePcallKey));
    lua_pushliteral(L, "pcall");
    lua_rawget(L, LUA_GLOBALSINDEX);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, const_cast<char*>(&kCaughtPcallKey));
    PushCaughtPcall(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    /* stack: "pcall", the debugger's -> (globals); raw: no script code runs */
    lua_pushliteral(L, "pcall");
    PushFromRegistry(L, &kCaughtPcallKey);
    lua_rawset(L, LUA_GLOBALSINDEX);
    return 0;
}

int ScriptDebugger::RestorePcall(lua_State* L) {
    if (!InRegistry(L, &kCaughtPcallKey)) return 0;
    /* stack: global pcall, the debugger's -> (compared) */
    lua_pushliteral(L, "pcall");
    lua_rawget(L, LUA_GLOBALSINDEX);
    PushFromRegistry(L, &kCaughtPcallKey);
    const bool ours = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    // A pcall that the script set since stays.
    if (ours) {
        /* stack: "pcall", the state's -> (globals) */
        lua_pushliteral(L, "pcall");
        PushFromRegistry(L, &kStatePcallKey);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
    for (const char* key : {&kCaughtPcallKey, &kStatePcallKey}) {
        /* stack: key, nil -> (registry) */
        lua_pushlightuserdata(L, const_cast<char*>(key));
        lua_pushnil(L);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    return 0;
}

void ScriptDebugger::ApplyCaughtStops(lua_State* L) {
    lua_checkstack(L, 2);
    if (InRegistry(L, &kCaughtPcallKey) == caughtStops_) return;
    // Protected: a state out of memory keeps its pcall as it was.
    if (lua_cpcall(L, caughtStops_ ? SetCaughtPcall : RestorePcall, nullptr) != 0) lua_pop(L, 1);
}

std::vector<lua_State*> ScriptDebugger::States() const {
    std::vector<lua_State*> states;
    if (!engine_) return states;
    for (Orv_ChannelGroup* group : engine_->GetChannelGroups())
        for (int i = 0; i < group->GetChannelCount(); ++i) {
            Orv_Channel* channel = group->GetChannel(i);
            if (!channel || channel->GetChannelType().typeGuid != guids::LuaScriptType) continue;
            // Reached through the object's table of virtual operations only.
            if (lua_State* L = static_cast<Kel_Lua*>(channel)->GetLuaState()) states.push_back(L);
        }
    return states;
}

void ScriptDebugger::ApplyToStates() {
    if (!setHook_) return;
    const int mask = Mask();
    setNewStateHook_(Hook, mask);
    for (lua_State* L : States()) ApplyTo(L, mask);
}

std::vector<lua_State*> ScriptDebugger::CallerStates(lua_State* stopped) const {
    std::vector<lua_State*> callers;
    if (!entryDepth_) return callers;
    const void* stoppedKey = StateKey(stopped);
    for (lua_State* L : States())
        if (StateKey(L) != stoppedKey && entryDepth_(StateKey(L)) > 0) callers.push_back(L);
    return callers;
}

void ScriptDebugger::Release() {
    breakpoints_.clear();
    uncaughtStops_ = false;
    caughtStops_ = false;
    step_ = StepMode::None;
    ApplyToStates();
}

void ScriptDebugger::Pause(StepMode mode) {
    step_ = mode;
    stepThread_ = nullptr;
    stepState_ = nullptr;
    ApplyToStates();
}

void ScriptDebugger::Resume(StepMode mode, const StopEvent* from) {
    step_ = mode;
    stepThread_ = from ? from->L : nullptr;
    stepState_ = from ? StateKey(from->L) : nullptr;
    stepDepth_ = from ? Depth(from->L) - from->levelBase : 0;
    if (from && from->levelBase > 0 && mode == StepMode::Over) {
        // From an error the failing function is left: stop where it lands.
        step_ = StepMode::In;
    }
    ApplyToStates();
    if (from) ApplyTo(from->L, Mask());
}

// --- the hook ---

void ScriptDebugger::Hook(lua_State* L, lua_Debug* ar) {
    ScriptDebugger& self = Instance();
    if (self.evaluating_) {
        if (ar->event == LUA_HOOKCOUNT && NowNs() > self.evaluationDeadlineNs_) {
            // Nothing with a destructor lives in this frame.
            luaL_error(L, "the evaluation ran out of time (%f s)", self.evaluationLimitSeconds_);
        }
        return;
    }
    if (self.stopped_) return;
    if (ar->event == LUA_HOOKCOUNT) {
        if (!self.pauseSoon_.load(std::memory_order_relaxed)) return;
        // Where the script runs now, as a line event gives it.
        if (!lua_getinfo(L, "l", ar)) return;
        self.step_ = StepMode::Pause;
    } else if (ar->event != LUA_HOOKLINE) {
        return;
    }
    RunInsideLua([&] { self.HandleLine(L, ar); });
}

void ScriptDebugger::ErrorHook(lua_State* L) {
    ScriptDebugger& self = Instance();
    if (!self.uncaughtStops_ || self.evaluating_ || self.stopped_) return;
    RunInsideLua([&] { self.HandleError(L, false); });
}

int ScriptDebugger::CaughtErrorHandler(lua_State* L) {
    ScriptDebugger& self = Instance();
    // The debugger's pcall kept by a script after the stops ended does no more than pcall.
    if (self.caughtStops_ && !self.evaluating_ && !self.stopped_) RunInsideLua([&] { self.HandleError(L, true); });
    lua_settop(L, 1);  // the error as it came
    return 1;
}

bool ScriptDebugger::StepStops(lua_State* L) {
    switch (step_) {
        case StepMode::None: return false;
        case StepMode::In:
        case StepMode::Pause:
        case StepMode::Entry: return true;
        case StepMode::Over:
        case StepMode::Out: break;
    }
    if (L == stepThread_) {
        const int depth = Depth(L);
        return step_ == StepMode::Over ? depth <= stepDepth_ : depth < stepDepth_;
    }
    // Another thread or state: called from the stepped one while its entry
    // still runs (not a stop), or running after it returned (a stop).
    return entryDepth_(stepState_) == 0;
}

void ScriptDebugger::HandleLine(lua_State* L, lua_Debug* ar) {
    CompiledCode(L, false);
    if (caughtStops_) ApplyCaughtStops(L);
    struct InHook {
        bool& flag;
        explicit InHook(bool& f) : flag(f) { flag = true; }
        ~InHook() { flag = false; }
    } inHook(inHook_);
    StopEvent stop;
    stop.L = L;
    if (StepStops(L)) {
        stop.reason = step_ == StepMode::Pause ? "pause" : step_ == StepMode::Entry ? "entry" : "step";
    }
    if (!breakpoints_.empty() && lua_getinfo(L, "S", ar)) {
        const std::optional<SourceFile> file = Locate(ar->source);
        const auto lines = file ? breakpoints_.find(file->path) : breakpoints_.end();
        if (lines != breakpoints_.end()) {
            const auto found = lines->second.find(ar->currentline + file->firstLine - 1);
            if (found != lines->second.end() && BreakpointStops(L, found->second)) {
                stop.reason = "breakpoint";
                stop.breakpointIds.push_back(found->second.id);
            }
        }
    }
    if (stop.reason.empty()) return;
#ifdef LUAJIT_VERSION
    // The debugger's pcall is none of the script's: a step goes on through it.
    if (lua_getinfo(L, "S", ar) && std::strcmp(ar->source, kCaughtPcallName) == 0) return;
#endif
    Stop(stop);
}

void ScriptDebugger::HandleError(lua_State* L, bool caught) {
    StopEvent stop;
    stop.L = L;
    stop.caught = caught;
    stop.levelBase = 1;  // level 0 is the message handler
    stop.reason = "exception";
    size_t length = 0;
    const char* text = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER ? lua_tolstring(L, -1, &length)
                                                                                          : nullptr;
    stop.text = text ? std::string(text, length) : std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
    Stop(stop);
}

void ScriptDebugger::Stop(StopEvent& stop) {
    step_ = StepMode::None;
    pauseSoon_ = false;  // any stop answers a pause
    stopped_ = true;
    pause_();
    const int top = lua_gettop(stop.L);
    if (stopHandler_) stopHandler_(stop);
    lua_settop(stop.L, top);
    resume_();
    stopped_ = false;
}

bool ScriptDebugger::BreakpointStops(lua_State* L, Breakpoint& breakpoint) {
    if (!breakpoint.condition.empty()) {
        int results = 0;
        std::string error;
        const int top = lua_gettop(L);
        const bool met = Evaluate(L, 0, breakpoint.condition, &results, &error) && results > 0 &&
                         lua_toboolean(L, top + 1);
        lua_settop(L, top);
        // A condition that fails stops, so that its error can be seen.
        if (!met && error.empty()) return false;
        if (!error.empty() && logHandler_) logHandler_("breakpoint condition failed: " + error + "\n");
    }
    ++breakpoint.hits;
    if (!breakpoint.hitCondition.empty()) {
        const std::string& h = breakpoint.hitCondition;
        size_t at = 0;
        while (at < h.size() && std::strchr("<>=%! ", h[at])) ++at;
        const std::string op = h.substr(0, at);
        const long n = std::strtol(h.c_str() + at, nullptr, 10);
        const long hits = breakpoint.hits;
        bool stops = hits == n;
        if (op.find(">=") != std::string::npos) stops = hits >= n;
        else if (op.find("<=") != std::string::npos) stops = hits <= n;
        else if (op.find('>') != std::string::npos) stops = hits > n;
        else if (op.find('<') != std::string::npos) stops = hits < n;
        else if (op.find('%') != std::string::npos) stops = n > 0 && hits % n == 0;
        if (!stops) return false;
    }
    if (!breakpoint.logMessage.empty()) {
        if (logHandler_) logHandler_(Interpolate(L, breakpoint.logMessage) + "\n");
        return false;
    }
    return true;
}

std::string ScriptDebugger::Interpolate(lua_State* L, const std::string& message) {
    std::string out;
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] != '{') {
            out += message[i];
            continue;
        }
        const size_t close = message.find('}', i);
        if (close == std::string::npos) {
            out += message.substr(i);
            break;
        }
        const std::string expression = message.substr(i + 1, close - i - 1);
        int results = 0;
        std::string error;
        const int top = lua_gettop(L);
        if (Evaluate(L, 0, expression, &results, &error)) {
            for (int r = 1; r <= results; ++r) {
                if (r > 1) out += ", ";
                const int index = top + r;
                out += lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index)
                       : show_                           ? show_(L, index)
                                                         : ShowValue(L, index);
            }
        } else {
            out += "{" + error + "}";
        }
        lua_settop(L, top);
        i = close;
    }
    return out;
}

bool ScriptDebugger::Evaluate(lua_State* L, int level, const std::string& code, int* results, std::string* error) {
    if (evaluating_) {
        *error = "an evaluation is running";
        return false;
    }
    lua_checkstack(L, 8);
    const int top = lua_gettop(L);
    // The thread, the compiled code and its scope are made in a protected
    // call, so that a state out of memory gives an error here, not a jump.
    const std::string expression = "return " + code;
    Preparation preparation{L,           level,       expression.c_str(), expression.size(),
                            code.c_str(), code.size(), LUA_NOREF,          stopped_ || inHook_};
    const int prepared = lua_cpcall(L, PrepareEvaluation, &preparation);
    if (prepared != 0 || preparation.ref == LUA_NOREF) {
        *error = prepared != 0 && lua_isstring(L, -1) ? lua_tostring(L, -1) : "not enough memory";
        lua_settop(L, top);
        return false;
    }
    /* stack of L: thread E; of E: function, or the compiler's message */
    lua_rawgeti(L, LUA_REGISTRYINDEX, preparation.ref);
    luaL_unref(L, LUA_REGISTRYINDEX, preparation.ref);
    lua_State* E = lua_tothread(L, -1);
    if (!lua_isfunction(E, 1)) {
        *error = lua_tostring(E, 1) ? lua_tostring(E, 1) : "the code does not compile";
        lua_settop(L, top);
        return false;
    }
    // The evaluation's thread counts its instructions, for its time limit.
    setHook_(E, Hook, Mask() | LUA_MASKCOUNT);
    const bool interpretedBefore = Interpreted(L);
    CompiledCode(L, false);
    evaluating_ = true;
    evaluationDeadlineNs_ = evaluationLimitSeconds_ > 0
                                ? NowNs() + static_cast<long long>(evaluationLimitSeconds_ * 1e9)
                                : (1LL << 62);
    // A condition's or a logpoint's time is the debugger's, not the
    // script's (a stop holds the deadline already).
    const bool holdDeadline = inHook_ && !stopped_;
    if (holdDeadline) pause_();
    const int status = lua_resume(E, 0);
    if (holdDeadline) resume_();
    evaluating_ = false;
    if (!interpretedBefore) CompiledCode(L, true);
    setHook_(E, Hook, Mask());
    if (status == LUA_YIELD) {
        *error = "the code yielded";
        lua_settop(L, top);
        return false;
    }
    if (status != 0) {
        size_t length = 0;
        const char* text = lua_tolstring(E, -1, &length);
        *error = text ? std::string(text, length) : "(error object is not a string)";
        lua_settop(L, top);
        return false;
    }
    *results = lua_gettop(E);
    lua_checkstack(L, *results + 2);
    lua_xmove(E, L, *results);
    lua_remove(L, top + 1);  // the thread
    return true;
}

}  // namespace tessark
