/*
 * Turns channels, shown messages and Lua globals into plain values that tests can compare. ShownOn
 * copies the texts, so its list outlives a later ClearAllMessages.
 */
#include "tests/plugin/support/ScriptChannelTesting.h"

extern "C" {
#include <lua.h>
}

std::unique_ptr<Kel_Lua> NewScriptChannel() {
    // The downcast is unchecked; a null from InitDLL gives an empty pointer.
    return std::unique_ptr<Kel_Lua>(static_cast<Kel_Lua*>(InitDLL()));
}

void PrintTo(const ShownMessage& m, std::ostream* os) {
    *os << '"' << m.message << '"';
    // An empty detail still prints, as "m" / "", which keeps it distinct from no detail.
    if (m.hasDetail) *os << " / \"" << m.detail << '"';
}

std::vector<ShownMessage> ShownOn(const ShowDebugMessage& output) {
    std::vector<ShownMessage> out;
    for (const ShowDebugMessage::Shown& s : output.GetShown()) out.push_back({s.message, s.detail, s.hasDetail});
    return out;
}

void ClearAllMessages(EngineInterface& engine) {
    engine.generalMessage.ClearShown();
    engine.testMessage.ClearShown();
    engine.loadErrorMessage.ClearShown();
    engine.scriptErrorMessage.ClearShown();
}

size_t CountAllMessages(const EngineInterface& engine) {
    return engine.generalMessage.GetShown().size() + engine.testMessage.GetShown().size() +
           engine.loadErrorMessage.GetShown().size() + engine.scriptErrorMessage.GetShown().size();
}

std::string TextOrNone(const char* text) { return text ? std::string(text) : std::string("<none>"); }

std::string GlobalAsText(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    std::string out;
    if (lua_type(L, -1) == LUA_TNUMBER || lua_type(L, -1) == LUA_TSTRING) {
        // lua_tostring turns a number into a string in place, but only in the pushed copy; the
        // global stays a number. Text ends at its first zero byte.
        out = lua_tostring(L, -1);
    } else if (lua_type(L, -1) == LUA_TBOOLEAN) {
        out = lua_toboolean(L, -1) ? "true" : "false";
    } else {
        out = std::string("<") + lua_typename(L, lua_type(L, -1)) + ">";
    }
    // Popped only after out holds its own copy, since Lua may free the string once it leaves the
    // stack.
    lua_pop(L, 1);
    return out;
}
