// tessark check: starts one script in a script channel of a one-channel
// scene and asks it for its value once, the way the script editor tests a
// script.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "engine/TickClock.h"
#include "plugin/Kel_Lua.h"
#include "tools/tessark/ArgReader.h"
#include "tools/tessark/FileRead.h"
#include "tools/tessark/Commands.h"
#include "tools/tessark/Host.h"
#include "tools/tessark/QuotedString.h"
#include "tools/tessark/SceneLoader.h"
#include "tools/tessark/ValueOutput.h"

namespace tessark {

namespace {

const char* const kCheckHelp =
    "Usage: tessark check SCRIPT.lua [options]\n"
    "       tessark check - [options]\n"
    "\n"
    "Starts the script in the script channel of a scene of one channel (named\n"
    "after the script's file name) and asks it for its value once. Prints\n"
    "\"Result was <value>\" and exits 0, or prints the error at the script's\n"
    "file and line (\"my-script.lua:3: ...\") with the Lua traceback below it,\n"
    "and exits 1. The engine's messages go to stderr, as in 'tessark run'.\n"
    "The channel has no children, so a GetValue that needs them reports that\n"
    "as its error. With '-' the script is read from standard input (shown as\n"
    "'stdin'); paths it loads are then taken in the current folder.\n"
    "\n"
    "Options:\n"
    "  --time-limit SECONDS, --memory-limit MIB\n"
    "                  the script guards, as for 'tessark run'\n"
    "  --no-traceback  show the error without the Lua traceback\n"
    "  --messages all|errors|none\n"
    "                  which of the engine's messages to show, as for 'run'\n"
    "  --plugins DIR   load the plug-ins from DIR\n"
    "  --help, -h      show this text\n";

// The value the channel keeps from its last request, read without asking
// the script again (through the channel's own layout: the tool does not
// link the value channels' library).
struct StoredValue : Kel_Lua {
    static float Of(Kel_Lua& channel) { return channel.*(&StoredValue::floatValue); }
};

// The shortest text that reads back as the same single-precision value.
std::string FullPrecision(float value) {
    if (!std::isfinite(value)) return FormatValue(value);
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, double(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    return text;
}

// What GetValue gave when the channel found no number in it, noted by the
// wrapper below: "nothing", or the first result's type and, for a string,
// a boolean or a number, its text.
std::string returnedNote;

// Lua side of the wrapper: notes its first argument and gives all back.
// Pushes 0 (its arguments are its results).
int NoteReturned(lua_State* L) {
    const int count = lua_gettop(L);
    try {
        if (count == 0) {
            returnedNote = "nothing";
        } else if (lua_type(L, 1) == LUA_TSTRING) {
            size_t length = 0;
            const char* text = lua_tolstring(L, 1, &length);
            constexpr size_t kMostShown = 60;
            std::string shown = "a string: \"";
            for (size_t i = 0; i < length && i < kMostShown; ++i) {
                const auto c = static_cast<unsigned char>(text[i]);
                if (c == '"' || c == '\\') shown += '\\';
                if (c < 0x20 || c == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\%d", c);
                    shown += escaped;
                } else {
                    shown += char(c);
                }
            }
            returnedNote = shown + (length > kMostShown ? "...\"" : "\"");
        } else if (lua_type(L, 1) == LUA_TBOOLEAN) {
            returnedNote = lua_toboolean(L, 1) ? "a boolean: true" : "a boolean: false";
        } else {
            const char* type = lua_typename(L, lua_type(L, 1));
            returnedNote = std::string(std::strchr("aeiou", type[0]) ? "an " : "a ") + type;
            if (lua_type(L, 1) == LUA_TNIL) returnedNote = "nil";
        }
    } catch (const std::bad_alloc&) {
        returnedNote.clear();
    }
    return count;
}

// In a protected call: the global GetValue, wrapped so that its results
// pass through NoteReturned, with the script's own kept in the registry.
// Raw accesses, so that no metamethod of the script's globals runs.
// Pushes 0.
int WrapGetValue(lua_State* L) {
    if (luaL_loadstring(L, "local f, note = ... return function(...) return note(f(...)) end") != 0) lua_error(L);
    lua_pushstring(L, "GetValue");
    lua_rawget(L, LUA_GLOBALSINDEX);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "tessark.check.GetValue");
    lua_pushcfunction(L, NoteReturned);
    /* stack: loader, GetValue, NoteReturned */
    lua_call(L, 2, 1);
    lua_pushstring(L, "GetValue");
    lua_insert(L, -2);
    /* stack: "GetValue", wrapper */
    lua_rawset(L, LUA_GLOBALSINDEX);
    return 0;
}

// In a protected call: the script's own GetValue back in its place.
// Pushes 0.
int UnwrapGetValue(lua_State* L) {
    lua_pushstring(L, "GetValue");
    lua_getfield(L, LUA_REGISTRYINDEX, "tessark.check.GetValue");
    /* stack: "GetValue", the script's GetValue */
    lua_rawset(L, LUA_GLOBALSINDEX);
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "tessark.check.GetValue");
    return 0;
}

// The channel only says that GetValue gave no number: it is asked once
// more, through the wrapper, to say what it gave instead; "" when that
// could not be seen.
std::string WhatGetValueReturned(Kel_Lua& lua) {
    lua_State* L = lua.GetLuaState();
    returnedNote.clear();
    if (!L || lua_cpcall(L, WrapGetValue, nullptr) != 0) {
        if (L) lua_pop(L, 1);
        return "";
    }
    // A number this time says nothing of the first answer.
    if (lua.RunScriptValue()) returnedNote.clear();
    if (lua_cpcall(L, UnwrapGetValue, nullptr) != 0) lua_pop(L, 1);
    return returnedNote;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int CommandCheck(const std::vector<std::string>& args) {
    ArgReader reader("check", args);
    std::string scriptPath, plugins, value;
    ScriptShowing showing;
    GuardOptions guards;
    MessageShowing messages = MessageShowing::All;
    while (!reader.Done() && !reader.Failed()) {
        if (reader.Flag("--help") || reader.Flag("-h")) {
            std::fputs(kCheckHelp, stdout);
            return kExitOk;
        }
        if (reader.Flag("-")) {
            value = "-";
        } else if (reader.Option("--plugins", &plugins) || ReadShowingOption(reader, &showing) ||
                   ReadGuardOption(reader, &guards) || ReadMessagesOption(reader, &messages)) {
            continue;
        } else if (reader.Failed() || !reader.Operand(&value)) {
            break;
        }
        if (!scriptPath.empty()) reader.SetError("more than one script: '" + scriptPath + "' and '" + value + "'");
        scriptPath = value;
    }
    if (reader.Failed()) return reader.Usage(reader.Error());
    if (scriptPath.empty()) return reader.Usage("no script given");

    // The scene is written in the scene format itself, so the script file is
    // read and its mistakes reported as in any scene. The scene stands in
    // the script's place: paths the script loads are taken next to it.
    const bool fromInput = scriptPath == "-";
    std::string script;
    if (fromInput) {
        std::string reason;
        std::optional<std::string> text = ReadStandardInput(&reason);
        if (!text) {
            std::fprintf(stderr, "tessark check: cannot read standard input: %s\n", reason.c_str());
            return kExitUsage;
        }
        if (std::optional<std::string> mistake = ZeroByteMistake(*text, "standard input")) {
            std::fprintf(stderr, "tessark check: %s\n", mistake->c_str());
            return kExitUsage;
        }
        script = "source = " + TomlString(*text);
    }
    const std::string name = fromInput ? "stdin" : BaseName(scriptPath);
    if (!fromInput) script = "script = " + TomlString(name);
    const std::string text = "[[group]]\npool = \"check\"\n[[group.channel]]\ntype = \"lua\"\nname = " +
                             TomlString(name) + "\n" + script + "\n";
    SceneError error;
    std::optional<SceneDescription> described = ParseSceneText(text, fromInput ? name : scriptPath, &error);
    if (!described) {
        // Only the script can be wrong here.
        std::fprintf(stderr, "tessark check: %s\n", error.message.c_str());
        return kExitUsage;
    }
    if (fromInput) {
        // Its lines are the input's, not the generated scene's.
        ChannelDescription& channel = described->groups.at(0).channels.at(0);
        channel.scriptPath = name;
        channel.firstLine = 1;
    }
    ApplyGuards(guards);
    // As in a run: the value is asked for in frame 0, at tick 0.
    SetSimulatedTick(0);
    Host host;
    host.FilterMessages(messages);
    BuiltScene scene;
    if (int status = StartScene(host, plugins, *described, &scene, {}); status != kExitOk) return status;
    const SceneChannel& entry = scene.channels.at(0);
    auto* lua = static_cast<Kel_Lua*>(scene.Resolve(host.Engine(), entry));
    const bool ok = entry.started && lua->RunScriptValue();
    // The engine's messages, but not the start failure's, which the error
    // line below says at the script's position.
    host.TakeMessages(&entry.name, &entry.origin, entry.started ? nullptr : &entry.startError);
    const char* result = lua->GetError();
    std::string shown = host.Shown(result ? result : "", &entry.name, &entry.origin);
    // The channel's text has four digits, as a host shows it: the value in
    // full follows.
    if (ok) shown += " (" + FullPrecision(StoredValue::Of(*lua)) + ")";
    // A failure that is no Lua error has no traceback, so asking again
    // loses none (and what the second request leaves is not shown).
    const bool noNumber = !ok && entry.started && shown == "GetValue did not return a value";
    if (noNumber) {
        if (const std::string returned = WhatGetValueReturned(*lua); !returned.empty())
            shown += " (it returned " + returned + ")";
        host.TakeMessages(&entry.name, &entry.origin);
    }
    std::fprintf(ok ? stdout : stderr, "%s\n", shown.c_str());
    if (!ok && !noNumber) ShowTraceback(host, entry, lua, showing);
    // A script error shown on the way (a channel it called failed) fails the check too.
    return ok && !host.ScriptErrorShown() ? kExitOk : kExitFailed;
}

}  // namespace tessark
