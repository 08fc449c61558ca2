// Shared by the script channel's tests: making channels as the host does,
// reading what the message outputs were shown, and reading Lua globals.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/EngineInterface.h"
#include "plugin/Kel_Lua.h"

struct lua_State;

// A channel made through the plug-in's entry point, owned by the caller.
std::unique_ptr<Kel_Lua> NewScriptChannel();

// One message as shown: a text, or a message and its detail.
struct ShownMessage {
    std::string message;
    std::string detail;
    bool hasDetail = false;

    static ShownMessage Text(std::string message) { return {std::move(message), "", false}; }
    static ShownMessage WithDetail(std::string message, std::string detail) {
        return {std::move(message), std::move(detail), true};
    }
    bool operator==(const ShownMessage& other) const = default;
};
void PrintTo(const ShownMessage& m, std::ostream* os);

std::vector<ShownMessage> ShownOn(const ShowDebugMessage& output);
void ClearAllMessages(EngineInterface& engine);
// Every message of all four outputs, for "nothing was shown" checks.
size_t CountAllMessages(const EngineInterface& engine);

// The text, or "<none>" for a null pointer, so that texts compare in tests.
std::string TextOrNone(const char* text);

// A global of a running state as a number, or "<nil>"-style text for other
// kinds; leaves the stack as found.
std::string GlobalAsText(lua_State* L, const char* name);
