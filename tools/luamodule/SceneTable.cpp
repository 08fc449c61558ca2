// Lua tables into scene text.
#include "tools/luamodule/SceneTable.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <sstream>

namespace tessark {

namespace {

// Turns a Lua table into TOML text by building a toml++ tree and streaming it out. Each table
// first has its keys checked by KindOfKeys, which settles whether ReadArray or ReadTable walks it;
// both hand every entry to ReadValue, which recurses for nested tables. Results travel up through
// the `put` callbacks, while a failure travels up as false with its path in `failure`. On these
// returns each function leaves the Lua stack at the height it found.
const char* KindOfKeys(lua_State* L, int at, bool* isArray, int* count);

// Declared ahead because ReadTable and ReadArray call it and it calls them back.
template <typename Put>
bool ReadValue(lua_State* L, int at, int depth, const std::string& where, Put&& put, std::string* failure);

// The entries of the table at `at` into `table` (string keys only).
bool ReadTable(lua_State* L, int at, int depth, const std::string& where, toml::table* table, std::string* failure) {
    // Needs a table that KindOfKeys has already found to have string keys only: lua_tolstring
    // would convert a number key in place and confuse lua_next.
    lua_pushnil(L);
    /* stack: ..., key */
    while (lua_next(L, at) != 0) {
        /* stack: ..., key, value */
        size_t length = 0;
        const char* key = lua_tolstring(L, -2, &length);   // a string: no conversion
        const std::string name(key, length);
        // The value is passed by its absolute index, which stays right while nested reads push
        // more. `where` grows into a path such as "group[1].name".
        const bool ok = ReadValue(L, lua_gettop(L), depth, where.empty() ? name : where + "." + name,
                                  [&](auto&& value) { table->insert_or_assign(name, std::move(value)); }, failure);
        lua_pop(L, 1);
        if (!ok) {
            // Leaving the walk early means the key is still on the stack; after a full walk
            // lua_next has popped it itself.
            lua_pop(L, 1);
            return false;
        }
    }
    return true;
}

// Entries 1..count of the table at `at` into `array`.
bool ReadArray(lua_State* L, int at, int count, int depth, const std::string& where, toml::array* array,
               std::string* failure) {
    for (int i = 1; i <= count; ++i) {
        // The raw read runs no metamethod, so it cannot raise through the C++ objects alive here.
        lua_rawgeti(L, at, i);
        const bool ok = ReadValue(L, lua_gettop(L), depth, where + "[" + std::to_string(i) + "]",
                                  [&](auto&& value) { array->push_back(std::move(value)); }, failure);
        lua_pop(L, 1);
        if (!ok) return false;
    }
    return true;
}

// Whether the table's keys are 1..n (an array; an empty table is one) or
// strings; "" when they are, else what is wrong with them.
const char* KindOfKeys(lua_State* L, int at, bool* isArray, int* count) {
    bool strings = false, numbers = false;
    double highest = 0;
    int entries = 0;
    lua_pushnil(L);
    while (lua_next(L, at) != 0) {
        // Drops the value and keeps the key, which the checks below read and lua_next needs to go
        // on.
        lua_pop(L, 1);
        ++entries;
        if (lua_type(L, -1) == LUA_TSTRING) {
            strings = true;
        } else if (lua_type(L, -1) == LUA_TNUMBER) {
            const double n = lua_tonumber(L, -1);
            if (!(n >= 1 && n == std::floor(n) && n <= 1e9)) {
                lua_pop(L, 1);
                return "a table's keys are either names or 1, 2, 3 ...";
            }
            numbers = true;
            highest = std::max(highest, n);
        } else {
            lua_pop(L, 1);
            return "a table's keys are either names or 1, 2, 3 ...";
        }
    }
    if (strings && numbers) return "a table has either names or 1, 2, 3 ... as keys, not both";
    // The keys are distinct whole numbers from 1 up, so they fill 1..n exactly when the highest
    // equals their number. Keys 1, 2, 4 give highest 4 but 3 entries: a gap.
    if (numbers && highest != entries) return "an array has a gap";
    *isArray = !strings;
    *count = entries;
    return "";
}

template <typename Put>
bool ReadValue(lua_State* L, int at, int depth, const std::string& where, Put&& put, std::string* failure) {
    switch (lua_type(L, at)) {
        case LUA_TSTRING: {
            size_t length = 0;
            const char* text = lua_tolstring(L, at, &length);
            put(std::string(text, length));
            return true;
        }
        case LUA_TNUMBER: {
            // 3 becomes an integer and 0.5 stays a double. The size bound keeps the cast within
            // int64_t; infinity and NaN fail the test and stay doubles.
            const double n = lua_tonumber(L, at);
            // Whole numbers are integers, as a scene file writes them.
            if (n == std::floor(n) && std::fabs(n) < 9.0e15) put(int64_t(n));
            else put(double(n));
            return true;
        }
        case LUA_TBOOLEAN: put(lua_toboolean(L, at) != 0); return true;
        case LUA_TTABLE: {
            // The root's entries are read at depth 1, so 16 levels pass, the root included, and a
            // 17th is refused. This also ends the recursion for a table that contains itself, and
            // bounds the stack slots used.
            if (depth >= kSceneTableDepth) {
                *failure = where + ": the tables nest too deep";
                return false;
            }
            bool isArray = false;
            int count = 0;
            if (const char* wrong = KindOfKeys(L, at, &isArray, &count); *wrong) {
                *failure = where + ": " + wrong;
                return false;
            }
            if (isArray) {
                toml::array array;
                if (!ReadArray(L, at, count, depth + 1, where, &array, failure)) return false;
                put(std::move(array));
            } else {
                toml::table table;
                if (!ReadTable(L, at, depth + 1, where, &table, failure)) return false;
                put(std::move(table));
            }
            return true;
        }
        default:
            *failure = where + ": a " + lua_typename(L, lua_type(L, at)) + " cannot stand in a scene";
            return false;
    }
}

}  // namespace

bool SceneTableToToml(lua_State* L, int index, std::string* text, std::string* failure) noexcept {
    const int top = lua_gettop(L);
    try {
        toml::table root;
        bool isArray = false;
        int count = 0;
        if (const char* wrong = KindOfKeys(L, index, &isArray, &count); *wrong) {
            *failure = wrong;
            return false;
        }
        // An empty table counts as an array of 0 entries, so it is let through here and read as an
        // empty scene.
        if (isArray && count > 0) {
            *failure = "a scene is a table of names ('group', 'table', 'loader'), not an array";
            return false;
        }
        if (!ReadTable(L, index, 1, "", &root, failure)) return false;
        std::ostringstream out;
        out << root;
        *text = out.str();
        return true;
    } catch (const std::bad_alloc&) {
        // An exception skips the pops of every walk under way, so the keys and values they left
        // are dropped here.
        lua_settop(L, top);
        failure->clear();   // the caller says it: a text here might not get memory either
        return false;
    }
}

}  // namespace tessark
