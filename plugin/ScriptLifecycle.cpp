// Starting the script and evaluating it: SetScript, OpenNewLua, GetFloat,
// RunScriptValue, RunScriptCall, CallChannel and the small text operations.
//
// Lua is built as C, so a Lua error is a longjmp. Every call into Lua from
// here runs inside a protected call (lua_pcall / lua_cpcall): the helpers
// that run protected touch no C++ object with a destructor, and nothing Lua
// does can jump over a C++ frame of the channel. Every call into the script
// has the traceback handler (ScriptTraceback.cpp) as its message handler, so
// a failure leaves its traceback beside the error text. The operations also
// catch std::bad_alloc from the engine's texts and messages, so it never
// reaches the host; the channel then records "not enough memory".

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "host/EngineInterface.h"
#include "host/OrvChannelGroup.h"
#include "plugin/ChannelInternals.h"
#include "plugin/Kel_Lua.h"
#include "plugin/NumberFormat.h"
#include "plugin/StateArena.h"
#include "scriptlib/core/Binding.h"
#include "scriptlib/core/LuaBackend.h"
#include "scriptlib/core/StringPatterns.h"

namespace {

constexpr const char* kNotStarted = "Script not valid Lua not started";
constexpr const char* kGetValueNotFound = "Error GetValue function not found";
constexpr const char* kGetValueNoNumber = "GetValue did not return a value";
constexpr const char* kCallChannelNotFound = "Error CallChannel function not found";
constexpr const char* kNoScript = "Error no script found";
constexpr const char* kBinaryChunk = "attempt to load a binary chunk";
constexpr const char* kNoMemory = "not enough memory";
// The globals the channel calls.
constexpr const char* kGetValueName = "GetValue";
constexpr const char* kCallChannelName = "CallChannel";

// The error value at the top of the stack as text: a string as it is, a
// number in Lua's number format (formatted here, so no Lua memory is asked
// for outside a protected call), anything else named by its type. Pushes 0;
// the caller drops the value.
void TakeErrorText(lua_State* L, Orv_String& errorText) {
    switch (lua_type(L, -1)) {
        case LUA_TSTRING: {
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            errorText.SetString(text, length);
            break;
        }
        case LUA_TNUMBER: {
            // As the backend's tostring gives it: LuaJIT writes "nan",
            // "inf" and "-inf" where the C library may write "-nan".
            const lua_Number number = lua_tonumber(L, -1);
            char text[LUAI_MAXNUMBER2STR];
            if (kLuaJit && std::isnan(number)) std::snprintf(text, sizeof text, "nan");
            else if (kLuaJit && std::isinf(number)) std::snprintf(text, sizeof text, number > 0 ? "inf" : "-inf");
            else std::snprintf(text, sizeof text, LUA_NUMBER_FMT, number);
            errorText.SetString(text);
            break;
        }
        default: {
            const std::string text =
                std::string("(error object is a ") + lua_typename(L, lua_type(L, -1)) + " value)";
            errorText.SetString(text.c_str());
            break;
        }
    }
}

// The error text and its traceback, which are always written together.
struct ErrorRecord {
    Orv_String& text;
    Orv_String& traceback;

    // A failure that is no Lua error: a fixed text, no traceback.
    void Set(const char* message) {
        traceback.SetString(nullptr);
        text.SetString(message);
    }
    // After a failed protected call into the script: its error value and,
    // when the handler ran (a run-time error), the traceback it recorded. A
    // memory error, which Lua raises without a position, gets the one where
    // the guard refused the memory (`refusedAt`), when it could tell.
    void TakeFromCall(lua_State* L, int status, const char* refusedAt) {
        size_t length = 0;
        const char* recorded = LastRecordedTraceback(&length);
        TakeValue(L);
        if (status == LUA_ERRRUN) traceback.SetString(recorded, length);
        const char* message = text.GetString();
        if (status == LUA_ERRMEM && *refusedAt != '\0' && message && std::strcmp(message, kNoMemory) == 0) {
            char placed[kPositionSize + sizeof "not enough memory"];
            std::snprintf(placed, sizeof placed, "%s%s", refusedAt, kNoMemory);
            text.SetString(placed);
        }
    }
    // After a failed protected call without the handler: its error value.
    void TakeValue(lua_State* L) {
        traceback.SetString(nullptr);
        TakeErrorText(L, text);
    }
};

// Pushes 1: the state's message handler, which every call into the script
// has below it. It is made once when the state starts, so a call allocates
// nothing, and kept under a registry reference that its guard holds.
void PushHandler(lua_State* L, const StateGuard& guard) { lua_rawgeti(L, LUA_REGISTRYINDEX, guard.handlerRef); }

// The bottom of a started state's stack, for its whole life: the names of
// the globals the channel calls as Lua strings, so that a request pushes the
// string the state already holds and Lua neither hashes nor interns the
// name again, then the handler (last, so that finding it in its slot also
// tells that the stack holds all the slots). Below every script frame,
// where no script reaches them.
constexpr int kGetValueSlot = 1;
constexpr int kCallChannelSlot = 2;
constexpr int kHandlerSlot = 3;
constexpr int kSlotCount = kStartedStateSlots;

// --- run inside lua_cpcall: no C++ objects with destructors below ---

enum class GlobalOutcome { Done, NotFound, NotNumber };

struct GlobalCall {
    const char* name;
    bool wantNumber;
    GlobalOutcome outcome;
    lua_Number number;
};

// Looks the global up and calls it with no arguments. A Lua error (in the
// function, in a metamethod of the globals table, out of memory) ends the
// protected call with its error value, exactly as lua_pcall would give it.
// Gives no results; what it leaves on the stack goes with the call.
int CallGlobalProtected(lua_State* L) {
    auto* call = static_cast<GlobalCall*>(lua_touserdata(L, 1));
    /* stack: &call, global -> &call, result (when a number is wanted) */
    lua_getfield(L, LUA_GLOBALSINDEX, call->name);
    if (lua_isnil(L, -1)) {
        call->outcome = GlobalOutcome::NotFound;
        return 0;
    }
    lua_call(L, 0, call->wantNumber ? 1 : 0);
    if (call->wantNumber) {
        if (!lua_isnumber(L, -1)) {
            call->outcome = GlobalOutcome::NotNumber;
            return 0;
        }
        call->number = lua_tonumber(L, -1);
    }
    call->outcome = GlobalOutcome::Done;
    return 0;
}

// Registry key of the per-state closure of CallGlobalProtected, made once
// when the state starts, so a call on every frame allocates nothing.
const char kCallGlobalKey = 0;

// A full collection, where an error of a finaliser cannot escape. Gives no results.
int CollectGarbageProtected(lua_State* L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
// Its registry key; the function is made when the state starts.
const char kCollectKey = 0;
// Registry key of a table that holds the names of the globals the channel
// calls, so their strings always exist and looking them up asks for no memory.
const char kNamesKey = 0;

struct LibraryOpening {
    Kel_Lua* channel;
    bool threw;
};

// The standard libraries, then the channel's own (through its table of
// virtual operations). A C++ exception from an override stops here. Gives
// no results; the tables the steps leave go with the call.
int OpenLibrariesProtected(lua_State* L) {
    auto* opening = static_cast<LibraryOpening*>(lua_touserdata(L, 1));
    lua_pop(L, 1);
    /* stack: key, closure -> registry[key] = closure */
    lua_pushlightuserdata(L, const_cast<char*>(&kCallGlobalKey));
    lua_pushcfunction(L, CallGlobalProtected);
    lua_rawset(L, LUA_REGISTRYINDEX);
    /* stack: handler -> registry[ref] = handler */
    lua_pushcfunction(L, RecordTracebackHandler);
    GuardOf(L)->handlerRef = luaL_ref(L, LUA_REGISTRYINDEX);
    /* stack: key, names, name -> names = {GetValue, CallChannel} -> registry[key] = names */
    lua_pushlightuserdata(L, const_cast<char*>(&kNamesKey));
    lua_createtable(L, 2, 0);
    lua_pushstring(L, kGetValueName);
    lua_rawseti(L, -2, 1);
    lua_pushstring(L, kCallChannelName);
    lua_rawseti(L, -2, 2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    /* stack: key, collector -> registry[key] = collector */
    lua_pushlightuserdata(L, const_cast<char*>(&kCollectKey));
    lua_pushcfunction(L, CollectGarbageProtected);
    lua_rawset(L, LUA_REGISTRYINDEX);
    luaL_openlibs(L);
    WatchRegistryHandout(L);
    Luaopen_StringPatterns(L);
    OpenGuardedLibraries(L);
    try {
        opening->channel->Luaopen_TessarkLIB(L);
#ifdef TESSARK_LUAJIT
    } catch (const std::exception&) {
        // Under LuaJIT a Lua error unwinds as an exception of its own: it
        // goes on to the protected call.
#else
    } catch (...) {
#endif
        opening->threw = true;
    }
    return 0;
}


// The owner entry, written where a memory error cannot escape. Gives no results.
int WriteOwnerEntryProtected(lua_State* L) {
    SetOwnerEntry(L, static_cast<Kel_Lua*>(lua_touserdata(L, 1)));
    return 0;
}

// --- back on the C++ side ---

// Runs a full collection in a protected call that needs no memory itself
// (the function was made when the state started), so it also works when
// the state has none left. Leaves the stack as found.
void CollectGarbage(lua_State* L) {
    /* stack: collector -> (run) */
    lua_pushlightuserdata(L, const_cast<char*>(&kCollectKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_pcall(L, 0, 0, 0) != 0) lua_pop(L, 1);
}

// Calls the global `name` with no arguments through the trampoline, for a
// globals table whose look-up may raise (it has a metatable). The handler
// is at the top. Gives lua_pcall's status; leaves one value above the
// handler (the error value, or nil).
int CallThroughTrampoline(lua_State* L, GlobalCall& call) {
    /* stack: handler, closure, &call -> handler, error or nil */
    lua_pushlightuserdata(L, const_cast<char*>(&kCallGlobalKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, &call);
    return lua_pcall(L, 1, 1, -3);
}

// The same on the direct path: a globals table without a metatable is read
// raw, and the name's string is kept in the registry, so the look-up can
// neither raise nor ask for memory; the function is called at once. Leaves
// one value above the handler (the nil found, the first result or the
// error value), as the trampoline does.
int CallDirectly(lua_State* L, GlobalCall& call) {
    /* stack: handler, function -> handler, nil, result or error */
    lua_getfield(L, LUA_GLOBALSINDEX, call.name);
    if (lua_isnil(L, -1)) {
        call.outcome = GlobalOutcome::NotFound;
        return 0;
    }
    const int status = lua_pcall(L, 0, 1, -2);
    if (status != 0) return status;
    if (call.wantNumber) {
        // One call for a number result; 0 may also stand for "no number".
        call.number = lua_tonumber(L, -1);
        if (call.number == 0 && !lua_isnumber(L, -1)) {
            call.outcome = GlobalOutcome::NotNumber;
            return 0;
        }
    }
    call.outcome = GlobalOutcome::Done;
    return 0;
}

// Whether the globals table has a metatable (whose __index may raise).
// Pushes 0.
bool GlobalsHaveMetatable(lua_State* L) {
    if (!lua_getmetatable(L, LUA_GLOBALSINDEX)) return false;
    lua_pop(L, 1);
    return true;
}

// Whether a request can use the slots: they were placed, no other request
// through them is running (a nested one runs above that one's frame, where
// index 1 is no longer the stack's bottom), and the host has not taken them
// off (a host that empties the stack gets the registry's way). The handler
// is known by its identity, which asks nothing of the closure's own memory
// (with many states, that is a cache miss a request saves); an index past
// the stack's top reads as nil, whose identity is none. Pushes 0.
bool SlotsUsable(lua_State* L, const StateRecord& record) {
    static_assert(kHandlerSlot == kSlotCount, "the handler's slot is the last");
    return record.slotsReady && record.slotUsers == 0 && lua_topointer(L, kHandlerSlot) == record.slotHandler;
}

// Places the slots on a started state's empty stack (pushes kSlotCount).
// Asks for no memory: the handler and both names already exist.
void PlaceSlots(lua_State* L, StateGuard& guard) {
    /* stack: names -> names, GetValue, CallChannel -> GetValue, CallChannel, handler */
    lua_pushlightuserdata(L, const_cast<char*>(&kNamesKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_rawgeti(L, -1, 1);
    lua_rawgeti(L, -2, 2);
    lua_remove(L, -3);
    PushHandler(L, guard);
    guard.record.slotHandler = lua_topointer(L, kHandlerSlot);
    guard.record.slotsReady = true;
}

// The lines a value request of the started state reads first, for the note
// of the state asked before it (RequestPrefetch.h), of the channel object
// `channel` whose field `channelField` holds the state: as they are now,
// after the chunk ran; a script that later defines GetValue anew makes the
// function's stale, which costs only its use. Leaves the stack as found.
void NoteRequestLines(lua_State* L, StateGuard& guard, const void* channel, const void* channelField) {
    uintptr_t* words = guard.requestLines.words;
    words[kGuardWord] = reinterpret_cast<uintptr_t>(&guard);
    // The arena's first block is the guard; the state's own follow it.
    const auto* arena = static_cast<const StateArena*>(guard.innerData);
    const bool ownBlocks = ArenaEarlyBlock(arena, 1) == L;
    words[kStateWord] = StateWord(L, ownBlocks ? ArenaEarlyBlock(arena, 2) : nullptr,
                                  ownBlocks ? ArenaEarlyBlock(arena, 3) : nullptr);
    words[kGlobalsWord] = reinterpret_cast<uintptr_t>(lua_topointer(L, LUA_GLOBALSINDEX));
    // Lua keeps a string's hash in the header right before its bytes.
    words[kNameWord] = reinterpret_cast<uintptr_t>(lua_tostring(L, kGetValueSlot)) - 16;
    words[kChannelWord] = ChannelWord(channel, channelField);
    /* stack: slots.., name -> slots.., GetValue */
    lua_pushvalue(L, kGetValueSlot);
    lua_rawget(L, LUA_GLOBALSINDEX);
    words[kFunctionWord] = reinterpret_cast<uintptr_t>(lua_topointer(L, -1));
    lua_pop(L, 1);
    words[kNoteWord] = reinterpret_cast<uintptr_t>(guard.note);
}

// Drops what a call left above the stack as found, whichever way the frame
// that holds it is left (the texts of a failure may throw std::bad_alloc).
struct DropLeftValues {
    lua_State* L;
    int count;
    ~DropLeftValues() { lua_pop(L, count); }
};

// After a failed call into the script, whose error value is at the top and
// which left `left` values in all: the error and its traceback recorded,
// the values dropped. Gives false.
bool FailedCall(lua_State* L, StateGuard& guard, const ScriptEntry& entry, ErrorRecord error, int status, int left) {
    DropLeftValues drop{L, left};
    // What the failed call left is garbage now: give it back before the
    // texts and the report need memory of their own. Where the memory was
    // refused is read first: the collection may be refused some too.
    char refusedAt[kPositionSize] = "";
    if (status == LUA_ERRMEM) {
        std::memcpy(refusedAt, guard.refusedAt, sizeof refusedAt);
        CollectGarbage(L);
    }
    error.TakeFromCall(L, status, refusedAt);
    NoteEntryFailure(entry, error.text.GetString());
    return false;
}

// A request's outcome other than a number: the text the channel records.
bool OutcomeFailed(ErrorRecord error, GlobalOutcome outcome, const char* notFoundText) {
    error.Set(outcome == GlobalOutcome::NotFound ? notFoundText : kGetValueNoNumber);
    return false;
}

// The request the slots cannot serve (not placed, taken off, a nested
// request, or a missing name in globals with a metatable): the handler from
// the registry, the name looked up as a C string. Leaves the stack as found.
bool CallWithoutSlots(lua_State* L, StateGuard& guard, const ScriptEntry& entry, ErrorRecord error,
                      const char* name, const char* notFoundText, lua_Number* number) {
    GlobalCall call{name, number != nullptr, GlobalOutcome::Done, 0};
    PushHandler(L, guard);
    const int status = GlobalsHaveMetatable(L) ? CallThroughTrampoline(L, call) : CallDirectly(L, call);
    // Both ways leave the handler and one value.
    if (status != 0) return FailedCall(L, guard, entry, error, status, 2);
    lua_pop(L, 2);
    if (call.outcome != GlobalOutcome::Done) return OutcomeFailed(error, call.outcome, notFoundText);
    if (number) *number = call.number;
    return true;
}

// Runs a script's global function on `L`, whose guard is `guard`. False with errorText set: no
// state, no such global, a Lua error, or (when a number is wanted) a result
// that is not a number. Leaves the stack as found.
//
// The common request goes through the stack slots: the name's string pushed
// from its slot and the globals read raw, the function called with the
// handler at its slot, everything in locals. A raw read neither raises nor
// asks for memory, and finds what a look-up finds whenever it finds a
// value: only a missing name would go on to a metatable's __index, and
// there the request goes without the slots.
bool CallScriptGlobal(lua_State* L, StateGuard* guard, ErrorRecord error, const char* name, int nameSlot,
                      const char* notFoundText, lua_Number* number) {
    if (!L) {
        error.Set(kNotStarted);
        return false;
    }
    ScriptEntry entry(guard);
    if (entry.Refusal()) {
        error.Set(entry.Refusal());
        return false;
    }
    // Along a frame of many states, the next state's lines (RequestPrefetch.h);
    // nothing for the state asked last again.
    if (std::atomic<uintptr_t>* note = guard->note; note && nameSlot == kGetValueSlot) {
        FrameOrder& order = entry.Chain().frameOrder;
        if (order.lastNote != note && AlongLongFrame(order, guard->askedAt))
            PrefetchAlongFrame(order, note, *guard, guard->requestLines);
    }
    StateRecord& record = guard->record;
    if (!SlotsUsable(L, record)) return CallWithoutSlots(L, *guard, entry, error, name, notFoundText, number);
    /* stack: slots.., name -> slots.., function -> slots.., result or error */
    lua_pushvalue(L, nameSlot);
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        if (GlobalsHaveMetatable(L)) {
            // The slots stay taken meanwhile, as for any request through them.
            struct SlotUse {
                StateRecord& record;
                ~SlotUse() { --record.slotUsers; }
            } use{record};
            ++record.slotUsers;
            return CallWithoutSlots(L, *guard, entry, error, name, notFoundText, number);
        }
        return OutcomeFailed(error, GlobalOutcome::NotFound, notFoundText);
    }
    ++record.slotUsers;
    const int status = lua_pcall(L, 0, 1, kHandlerSlot);
    --record.slotUsers;
    if (status != 0) return FailedCall(L, *guard, entry, error, status, 1);
    if (number) {
        // One call for a number result; 0 may also stand for "no number".
        const lua_Number result = lua_tonumber(L, -1);
        if (result == 0 && !lua_isnumber(L, -1)) {
            lua_pop(L, 1);
            return OutcomeFailed(error, GlobalOutcome::NotNumber, notFoundText);
        }
        *number = result;
    }
    lua_pop(L, 1);
    return true;
}

bool StartsWithBinarySignature(const char* text, size_t length) {
    // LuaJIT takes any text that starts with ESC for its own bytecode
    // ("\033LJ"), which it does not check either.
    if (kLuaJit) return length >= 1 && text[0] == LUA_SIGNATURE[0];
    const size_t signatureLength = sizeof(LUA_SIGNATURE) - 1;
    return length >= signatureLength && std::memcmp(text, LUA_SIGNATURE, signatureLength) == 0;
}

// --- the two steps of a start ---

// Step 1: a fresh guarded state with the standard libraries and the
// channel's own (through its table of virtual operations). False with the
// error recorded and the state, if any, left for the caller to close.
bool OpenStateWithLibraries(Kel_Lua& channel, lua_State*& state, StateGuard*& guard, ErrorRecord error) {
    state = NewGuardedState();
    if (!state) {
        error.Set(kNoMemory);
        return false;
    }
    // Kept with the state from here on, so no request has to ask Lua for it.
    guard = GuardOf(state);
    LibraryOpening opening{&channel, false};
    if (lua_cpcall(state, OpenLibrariesProtected, &opening) != 0) {
        error.TakeValue(state);
        return false;
    }
    if (opening.threw) {
        error.Set(kNoMemory);
        return false;
    }
    lua_settop(state, 0);
    return true;
}

enum class ChunkOutcome { Started, NoScript, Failed };

// Step 2: loads the script under the channel's name, runs its top-level code
// under the time guard, then writes the owner entry (so the first run finds
// no owner). Leaves the stack empty, or holding the slots once started.
ChunkOutcome RunChunk(Kel_Lua& channel, lua_State* L, StateGuard& guard, const Orv_String& script,
                      ErrorRecord error, const void* stateField) {
    const char* text = script.GetString();
    const size_t length = text ? std::strlen(text) : 0;
    if (length < 1) {
        error.Set(kNoScript);
        return ChunkOutcome::NoScript;
    }
    if (StartsWithBinarySignature(text, length)) {
        // Precompiled chunks are not checked by Lua 5.1 and can break the
        // interpreter: only source text is run.
        error.Set(kBinaryChunk);
        return ChunkOutcome::Failed;
    }
    /* stack: handler, chunk -> handler; an error leaves its value */
    PushHandler(L, guard);
    int status = luaL_loadbuffer(L, text, length, channel.GetChannelName());
    const char* refusal = nullptr;
    if (status == 0) {
        ScriptEntry entry(&guard);
        refusal = entry.Refusal();
        status = refusal ? LUA_ERRRUN : lua_pcall(L, 0, 0, 1);
    }
    if (refusal) {
        error.Set(refusal);
    } else if (status != 0) {
        error.TakeFromCall(L, status, guard.refusedAt);
    } else if (lua_cpcall(L, WriteOwnerEntryProtected, &channel) != 0) {
        error.TakeValue(L);
        status = LUA_ERRMEM;
    }
    lua_settop(L, 0);
    if (status != 0) return ChunkOutcome::Failed;
    PlaceSlots(L, guard);
    if (guard.note) NoteRequestLines(L, guard, &channel, stateField);
    return ChunkOutcome::Started;
}

}  // namespace

bool Kel_Lua::SetScript(const char* text) {
    try {
        if (!text) {
            if (EngineInterface* engine = GetEngineInterface()) engine->scriptErrorMessage("Script not valid");
            return false;
        }
        scriptText.SetString(text);
        if (!scriptText.GetString()) {
            CloseLuaState(luaState, luaGuard);
            return false;
        }
        return OpenNewLua();
    } catch (const std::bad_alloc&) {
        RecordNoMemory(errorText, errorTraceback);
        return false;
    }
}

bool Kel_Lua::OpenNewLua() {
    ErrorRecord error{errorText, errorTraceback};
    // Whether a failure is the chunk's own (it could not be loaded or run),
    // which the general output shows.
    bool chunkFailed = false;
    try {
        CloseLuaState(luaState, luaGuard);
        if (OpenStateWithLibraries(*this, luaState, luaGuard, error)) {
            switch (RunChunk(*this, luaState, *luaGuard, scriptText, error, &luaState)) {
                case ChunkOutcome::Started:
                    errorShown = false;
                    return true;
                case ChunkOutcome::NoScript:
                    break;
                case ChunkOutcome::Failed:
                    chunkFailed = true;
                    break;
            }
        }
    } catch (const std::bad_alloc&) {
        RecordNoMemory(errorText, errorTraceback);
        chunkFailed = false;
    }
    // The one failure exit: a state whose start failed is never kept.
    CloseLuaState(luaState, luaGuard);
    if (chunkFailed) {
        try {
            if (EngineInterface* engine = GetEngineInterface())
                engine->generalMessage("cannot run configuration file: ", errorText.GetString());
        } catch (const std::bad_alloc&) {
            RecordNoMemory(errorText, errorTraceback);
        }
    }
    return false;
}

// Pushes 8, what the steps leave; the caller (a protected call) drops them.
int Kel_Lua::Luaopen_TessarkLIB(lua_State* L) {
    for (lua_CFunction step : kLibraryInstallation) step(L);
    return 1;
}

float Kel_Lua::GetFloat() {
    try {
        lua_Number number = 0;
        if (!CallScriptGlobal(luaState, luaGuard, {errorText, errorTraceback}, kGetValueName, kGetValueSlot, kGetValueNotFound, &number))
            return 0.0f;
        floatValue = static_cast<float>(number);
        return floatValue;
    } catch (const std::bad_alloc&) {
        RecordNoMemory(errorText, errorTraceback);
        return 0.0f;
    }
}

bool Kel_Lua::RunScriptValue() {
    try {
        lua_Number number = 0;
        if (!CallScriptGlobal(luaState, luaGuard, {errorText, errorTraceback}, kGetValueName, kGetValueSlot, kGetValueNotFound, &number))
            return false;
        floatValue = static_cast<float>(number);
        ErrorRecord{errorText, errorTraceback}.Set(("Result was " + FormatFourDigits(floatValue)).c_str());
        return true;
    } catch (const std::bad_alloc&) {
        RecordNoMemory(errorText, errorTraceback);
        return false;
    }
}

bool Kel_Lua::RunScriptCall() {
    try {
        return CallScriptGlobal(luaState, luaGuard, {errorText, errorTraceback}, kCallChannelName, kCallChannelSlot, kCallChannelNotFound, nullptr);
    } catch (const std::bad_alloc&) {
        RecordNoMemory(errorText, errorTraceback);
        return false;
    }
}

void Kel_Lua::CallChannel() {
    try {
        if (RunScriptCall() || errorShown) return;
    } catch (const std::bad_alloc&) {
        RecordNoMemory(errorText, errorTraceback);
    }
    if (errorShown) return;
    // One report per Lua state: a broken script that the host calls every
    // frame must not flood the output. Marked first, so that a report which
    // runs short of memory is not tried again on every frame either; each
    // line is tried on its own.
    errorShown = true;
    EngineInterface* engine = GetEngineInterface();
    if (!engine) return;
    auto show = [&](const char* message, const char* detail) noexcept {
        try {
            engine->scriptErrorMessage(message, detail);
        } catch (const std::bad_alloc&) {
            // This line is lost; the next ones may still get memory.
        }
    };
    show("Error in lua script", errorText.GetString());
    show("Our channel name", GetChannelName());
    if (Orv_ChannelGroup* group = GetChannelGroup()) show("Our GetChannelGroup()->GetPoolName", group->GetPoolName());
}

// A new channel holds no texts; a host that measures them gets "".
const char* Kel_Lua::GetError() {
    const char* text = errorText.GetString();
    return text ? text : "";
}

const char* Kel_Lua::GetScript() {
    const char* text = scriptText.GetString();
    return text ? text : "";
}

void Kel_Lua::DoTestFunction() {
    try {
        if (EngineInterface* engine = GetEngineInterface()) engine->testMessage("Getchannel name", GetChannelName());
    } catch (const std::bad_alloc&) {
        RecordNoMemory(errorText, errorTraceback);
    }
}
