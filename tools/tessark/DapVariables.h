// The debugger's variable references: the scopes of a stopped frame, and
// tables and script-library objects expanded on request, each under a
// number the editor asks for. They hold only while the script is stopped:
// Clear drops them (and the registry references they keep) when it goes on.
#pragma once

#include <string>
#include <vector>

#include "tools/tessark/DapMessages.h"

struct lua_State;
class Orv_Engine;

namespace tessark {

class VariableStore {
public:
    // The engine that the script-library objects resolve in (none: shown as gone).
    void SetEngine(Orv_Engine* engine) { engine_ = engine; }

    // The three scopes of the frame at `level` of thread `L`.
    Json Scopes(lua_State* L, int level);
    // The children of a reference, `count` of them from `start` (count 0: all).
    bool Variables(int reference, int start, int count, Json* variables, std::string* error);
    // Sets the child `name` of a scope or table to the value at the top of
    // the reference's thread (popped); gives the new value's description.
    bool SetVariable(int reference, const std::string& name, Json* shown, std::string* error);
    // The thread that a reference's values live on, or none.
    lua_State* ThreadOf(int reference) const;
    // A value at `index` of `L`, as a variable's fields (value, type,
    // variablesReference and the counts of its children).
    Json Describe(lua_State* L, int index);
    void Clear();

private:
    enum class Kind { Locals, Upvalues, Globals, Table, Object };
    struct Entry {
        Kind kind;
        lua_State* L;
        int level;  // scopes
        int ref;    // tables and objects: a registry reference
    };

    int Add(Entry entry);
    // Pushes 1: the value an entry refers to (tables and objects).
    void PushEntryValue(const Entry& entry);
    Json TableChildren(lua_State* L, int start, int count);
    Json ObjectChildren(lua_State* L);
    // What a script-library object at `index` stands for, and its fields
    // when `fields` is given; "" when it is none of them.
    std::string ResolveObject(lua_State* L, int index, Json* fields);

    std::vector<Entry> entries_;
    Orv_Engine* engine_ = nullptr;
};

// The text of a value as the debugger shows it (strings quoted, numbers in
// Lua's form, others by type and address). Pushes 0.
std::string ShowValue(lua_State* L, int index);

}  // namespace tessark
