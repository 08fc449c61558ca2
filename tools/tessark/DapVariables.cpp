// The debugger's variable references (see DapVariables.h). Everything here
// reads the state raw (no metamethod runs), so showing a value never runs
// script code.
#include "tools/tessark/DapVariables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "engine/Engine.h"
#include "host/Guid.h"
#include "host/KelArrayUnique.h"
#include "host/KelFloatChannel.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvChannelGroup.h"

namespace tessark {

namespace {

// The records of the script library's objects, as it lays them out.
struct ChannelRecord {
    // Copied byte for byte out of the userdata block, so the order and width of the fields must
    // match what the library writes there.
    int32_t groupIndex;
    int32_t channelIndex;
};
// Serves tables, columns and rows alike. A block may hold just the first field, in which case the
// second stays 0.
struct TableRecord {
    int32_t tableIndex;
    int32_t second;  // column or row index
};

// Counts bytes of the source before escaping: a string of 200 bytes is shown whole, one of 201
// loses its last byte and gets "..." before the closing quote.
constexpr size_t kLongestShownString = 200;

// Works by length and not by a terminator, because a Lua string may contain zero bytes.
std::string Quoted(const char* text, size_t length) {
    std::string out = "\"";
    for (size_t i = 0; i < length && i < kLongestShownString; ++i) {
        const char c = text[i];
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (static_cast<unsigned char>(c) < 32) {
            char escaped[8];
            // Writes the byte in decimal as Lua does, so byte 7 becomes \7 and a zero byte \0. The
            // longest case, \31, fits the buffer easily.
            std::snprintf(escaped, sizeof escaped, "\\%d", int(static_cast<unsigned char>(c)));
            out += escaped;
        } else out += c;
    }
    if (length > kLongestShownString) out += "...";
    return out + "\"";
}

std::string Number(lua_Number n) {
    // Lua's own buffer size and number format, so a number looks the way the script's tostring
    // would print it: 3 and not 3.000000.
    char text[LUAI_MAXNUMBER2STR];
    std::snprintf(text, sizeof text, LUA_NUMBER_FMT, n);
    return text;
}

// Whether the value at `index` carries the library's metatable `name`. Pushes 0.
bool HasMetatable(lua_State* L, int index, const char* name) {
    // Nothing is pushed when there is no metatable, so nothing needs popping here. The index is
    // used before any push, which is why a negative one works too.
    if (!lua_getmetatable(L, index)) return false;
    /* stack: mt, registered */
    lua_getfield(L, LUA_REGISTRYINDEX, name);
    // Identity of the metatable decides. A name that was not registered yields nil, which equals
    // no metatable.
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same;
}

// Needs an absolute index, because the key and value pushed during the walk would shift a relative
// one. It visits the whole table, so the cost grows with the table's size.
int CountEntries(lua_State* L, int index) {
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, index)) {
        // Drops the value and leaves the key, which lua_next needs to find the following entry.
        lua_pop(L, 1);
        ++n;
    }
    return n;
}

// A child's name: a string key as it is, others in brackets. Pushes 0.
std::string KeyName(lua_State* L, int index) {
    // The type is tested before lua_tolstring, since that call turns a number into a string in
    // place, and a key changed this way would confuse a running lua_next. The number 3 goes to
    // ShowValue instead and becomes [3].
    if (lua_type(L, index) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return std::string(text, length);
    }
    return "[" + ShowValue(L, index) + "]";
}

}  // namespace

// Leaves the stack and the value as they are and calls no tostring metamethod. Tables, functions,
// userdata and threads come out as type name and address; Describe replaces that text where it
// knows better.
std::string ShowValue(lua_State* L, int index) {
    char text[64];
    switch (lua_type(L, index)) {
        case LUA_TNIL: return "nil";
        case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
        case LUA_TNUMBER: return Number(lua_tonumber(L, index));
        case LUA_TSTRING: {
            size_t length = 0;
            const char* s = lua_tolstring(L, index, &length);
            return Quoted(s, length);
        }
        default:
            std::snprintf(text, sizeof text, "%s: %p", lua_typename(L, lua_type(L, index)), lua_topointer(L, index));
            return text;
    }
}

// A reference is the entry's position plus one, so the first entry gets 1. Zero stays free for the
// protocol's meaning of a value without children. After Clear the numbering starts at 1 again, so
// a reference kept from before may then name a different entry.
int VariableStore::Add(Entry entry) {
    entries_.push_back(entry);
    return int(entries_.size());
}

// Stores just the thread and the stack level; the frame itself is looked up when Variables or
// SetVariable is called. The references therefore make sense only while the thread stays stopped
// at the same depth. Braced lists are evaluated left to right, so the three scopes get consecutive
// numbers.
Json VariableStore::Scopes(lua_State* L, int level) {
    return Json::array({
        {{"name", "Locals"}, {"presentationHint", "locals"}, {"variablesReference", Add({Kind::Locals, L, level, 0})},
         {"expensive", false}},
        {{"name", "Upvalues"}, {"variablesReference", Add({Kind::Upvalues, L, level, 0})}, {"expensive", false}},
        {{"name", "Globals"}, {"variablesReference", Add({Kind::Globals, L, level, 0})}, {"expensive", true}},
    });
}

// Tells a caller on which thread's stack SetVariable expects the new value. A reference out of
// range gives nullptr.
lua_State* VariableStore::ThreadOf(int reference) const {
    if (reference < 1 || size_t(reference) > entries_.size()) return nullptr;
    return entries_[size_t(reference - 1)].L;
}

void VariableStore::PushEntryValue(const Entry& entry) { lua_rawgeti(entry.L, LUA_REGISTRYINDEX, entry.ref); }

// Returns a one-line summary, or an empty string when the value is not one of the library's
// objects. Describe passes no fields and uses the summary; ObjectChildren passes an array and uses
// the fields. The records hold indices and not pointers, so the engine is asked afresh at each
// call and an object that has since disappeared is reported as gone.
std::string VariableStore::ResolveObject(lua_State* L, int index, Json* fields) {
    // Light userdata is a different type and is turned away here, so the block read below is a
    // full userdata with a size.
    if (lua_type(L, index) != LUA_TUSERDATA) return "";
    const size_t size = lua_objlen(L, index);
    const void* block = lua_touserdata(L, index);
    auto field = [&](const char* name, const std::string& value) {
        if (fields) fields->push_back({{"name", name}, {"value", value}, {"variablesReference", 0}});
    };
    // The size test keeps the copy below from reading past a block that is shorter than the
    // record.
    if (HasMetatable(L, index, "Tessark.channel") && size >= sizeof(ChannelRecord)) {
        ChannelRecord record;
        std::memcpy(&record, block, sizeof record);
        Orv_ChannelGroup* group = engine_ ? engine_->GetChannelGroupByIndex(record.groupIndex) : nullptr;
        Orv_Channel* channel = group ? group->GetChannel(record.channelIndex) : nullptr;
        if (!channel || !Orv_Engine::IsChannelAlive(channel)) {
            field("state", "gone");
            return "channel (gone)";
        }
        const ChannelType type = channel->GetChannelType();
        const std::string name = channel->GetChannelName() ? channel->GetChannelName() : "";
        std::string value;
        // Tested before the families, so that a script channel is not read through the getters
        // below, whatever family it belongs to.
        if (type.typeGuid == guids::LuaScriptType) {
            value = "(a script channel: its value is asked for by the frame)";
        } else if (type.familyGuid == guids::ValueFamily) {
            // A value channel only reads its stored value.
            value = Number(static_cast<Kel_FloatChannel*>(channel)->GetFloat());
        } else if (type.familyGuid == guids::TextFamily) {
            const char* text = static_cast<Kel_TextChannel*>(channel)->GetTextNarrow();
            value = Quoted(text ? text : "", text ? std::strlen(text) : 0);
        }
        field("name", Quoted(name.c_str(), name.size()));
        field("type", type.typeName);
        field("group", group->GetPoolName() ? group->GetPoolName() : "");
        // A channel of another kind leaves the value empty and gets no value field.
        if (!value.empty()) field("value", value);
        // The value joins the summary unless it is empty or the bracketed note for script
        // channels. A float 3 on a channel hp of type T gives: channel "hp" (T, 3). Text values
        // start with a quote mark, so text that itself begins with a bracket is not mistaken for
        // the note.
        return "channel " + Quoted(name.c_str(), name.size()) + " (" + type.typeName + (value.empty() || value[0] == '(' ? "" : ", " + value) + ")";
    }
    if (HasMetatable(L, index, "Tessark.channelGroup") && size >= sizeof(int32_t)) {
        int32_t groupIndex = 0;
        std::memcpy(&groupIndex, block, sizeof groupIndex);
        Orv_ChannelGroup* group = engine_ ? engine_->GetChannelGroupByIndex(groupIndex) : nullptr;
        if (!group) {
            field("state", "gone");
            return "group (gone)";
        }
        const std::string pool = group->GetPoolName() ? group->GetPoolName() : "";
        field("pool", Quoted(pool.c_str(), pool.size()));
        field("channels", std::to_string(group->GetChannelCount()));
        return "group " + Quoted(pool.c_str(), pool.size());
    }
    for (const char* kind : {"Tessark.table", "Tessark.column", "Tessark.row"}) {
        if (!HasMetatable(L, index, kind) || size < sizeof(int32_t)) continue;
        TableRecord record{0, 0};
        // Copies no more than the block holds; for a block of four bytes the index is read and the
        // second field keeps its 0.
        std::memcpy(&record, block, std::min(size, sizeof record));
        // The cast gives null if the channel found is of another class, and the object then counts
        // as gone.
        auto* tables = engine_ ? dynamic_cast<Kel_Array_Unique*>(engine_->GetUniqueChannelOfType(guids::ArrayUniqueType, 0))
                               : nullptr;
        ArrayTable* table = tables && record.tableIndex >= 0 && record.tableIndex < tables->GetTableCount()
                                ? tables->GetTableAt(record.tableIndex)
                                : nullptr;
        // Steps over the prefix, so "Tessark.column" becomes "column" for the comparisons and the
        // summary.
        const std::string what = kind + std::strlen("Tessark.");
        if (!table) {
            field("state", "gone");
            return what + " (gone)";
        }
        const std::string name = table->GetTableName() ? table->GetTableName() : "";
        field("table", Quoted(name.c_str(), name.size()));
        if (what == "table") {
            field("rows", std::to_string(table->GetTableRowCount()));
            return "table " + Quoted(name.c_str(), name.size());
        }
        if (what == "column") {
            ArrayColumn* column = record.second >= 0 && record.second < table->GetColumnCount()
                                      ? table->GetColumnAt(record.second)
                                      : nullptr;
            if (!column) {
                field("state", "gone");
                return "column (gone)";
            }
            const std::string columnName = column->GetColumnName() ? column->GetColumnName() : "";
            field("column", Quoted(columnName.c_str(), columnName.size()));
            return "column " + Quoted(columnName.c_str(), columnName.size()) + " of " + Quoted(name.c_str(), name.size());
        }
        // A row is just a number, so it is checked against the present row count: with 5 rows, 0
        // to 4 are valid, and a row object for 4 shows as gone once the table has shrunk to 4.
        if (record.second < 0 || record.second >= table->GetTableRowCount()) {
            field("state", "gone");
            return "row (gone)";
        }
        field("row", std::to_string(record.second));
        return "row " + std::to_string(record.second) + " of " + Quoted(name.c_str(), name.size());
    }
    return "";
}

// Builds the protocol's form of one value, without its name, which the caller adds. The stack is
// the same afterwards. Children are not gathered here but fetched through the reference later, so
// tables that contain themselves cause no endless descent.
Json VariableStore::Describe(lua_State* L, int index) {
    // Made absolute because the helpers push values before they use the index again: with 5 values
    // on the stack, -1 becomes 5. This works for real stack positions, not for pseudo-indices.
    index = index < 0 ? lua_gettop(L) + index + 1 : index;
    Json out = {{"value", ShowValue(L, index)}, {"type", lua_typename(L, lua_type(L, index))}, {"variablesReference", 0}};
    if (lua_type(L, index) == LUA_TTABLE) {
        const int n = CountEntries(L, index);
        out["value"] = "table (" + std::to_string(n) + (n == 1 ? " entry)" : " entries)");
        // An empty table keeps reference 0 and so offers nothing to unfold.
        if (n > 0) {
            lua_pushvalue(L, index);
            // luaL_ref pops the copy and stores it in the registry, which keeps the table from
            // being collected until Clear releases it. Describing the same table twice makes two
            // entries.
            out["variablesReference"] = Add({Kind::Table, L, 0, luaL_ref(L, LUA_REGISTRYINDEX)});
            out["namedVariables"] = n;
        }
    } else if (lua_type(L, index) == LUA_TFUNCTION) {
        lua_Debug ar;
        // With ">" lua_getinfo takes the function from the stack and pops it, so it is given a
        // copy. C functions have no source line and keep the text with the address.
        lua_pushvalue(L, index);
        if (lua_getinfo(L, ">S", &ar) && ar.what && std::strcmp(ar.what, "C") != 0)
            out["value"] = "function (" + std::string(ar.short_src) + ":" + std::to_string(ar.linedefined) + ")";
    } else {
        // For numbers, strings and other plain values this gives an empty string, and the text
        // from ShowValue stands.
        const std::string resolved = ResolveObject(L, index, nullptr);
        if (!resolved.empty()) {
            out["value"] = resolved;
            out["type"] = "object";
            lua_pushvalue(L, index);
            out["variablesReference"] = Add({Kind::Object, L, 0, luaL_ref(L, LUA_REGISTRYINDEX)});
        }
    }
    return out;
}

// Expects the table on top of the stack and leaves it there. The first walk collects and sorts the
// keys, the second describes those on the requested page, so references are not made for entries
// nobody asked for. The ordinal ties the walks together: lua_next repeats its order as long as the
// table is not changed in between.
Json VariableStore::TableChildren(lua_State* L, int start, int count) {
    const int table = lua_gettop(L);
    // The keys in a stable order: numbers ascending, then strings, then the rest.
    struct Key {
        int rank;
        double number;
        std::string name;
        int ordinal;
    };
    std::vector<Key> keys;
    int ordinal = 0;
    lua_pushnil(L);
    while (lua_next(L, table)) {
        // The value goes first, so that the key is at -1 for the calls below and on top for the
        // next lua_next.
        lua_pop(L, 1);
        const int type = lua_type(L, -1);
        keys.push_back({type == LUA_TNUMBER ? 0 : type == LUA_TSTRING ? 1 : 2,
                        type == LUA_TNUMBER ? lua_tonumber(L, -1) : 0, KeyName(L, -1), ordinal++});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        // A plain comparison is enough for a valid sort order, since Lua does not allow NaN as a
        // key.
        if (a.rank == 0) return a.number < b.number;
        return a.name < b.name;
    });
    // A negative start counts as 0, and one past the end gives an empty page. A count of 0 or less
    // means up to the end. With 10 keys, start 8 and count 5 give the last two.
    const size_t first = std::min(keys.size(), size_t(std::max(start, 0)));
    const size_t last = count > 0 ? std::min(keys.size(), first + size_t(count)) : keys.size();
    std::vector<int> wanted(size_t(ordinal), -1);
    // Maps the walk's ordinal to a place on the page, -1 meaning not wanted. If the walk meets b,
    // 2, a, the sorted order is 2, a, b; start 1 and count 1 pick a, so wanted[2] is 0.
    for (size_t i = first; i < last; ++i) wanted[size_t(keys[i].ordinal)] = int(i - first);
    Json out = Json::array();
    std::vector<Json> picked(last - first);
    ordinal = 0;
    /* stack: table, key, value */
    lua_pushnil(L);
    while (lua_next(L, table)) {
        const int at = wanted[size_t(ordinal++)];
        if (at >= 0) {
            Json child = Describe(L, -1);
            child["name"] = KeyName(L, -2);
            // Stored by place on the page, because this walk meets the entries in Lua's order and
            // not in the sorted one.
            picked[size_t(at)] = std::move(child);
        }
        lua_pop(L, 1);
    }
    for (Json& child : picked) out.push_back(std::move(child));
    return out;
}

Json VariableStore::ObjectChildren(lua_State* L) {
    Json fields = Json::array();
    // Resolved again instead of remembered, so the fields show the object's present state.
    ResolveObject(L, lua_gettop(L), &fields);
    return fields;
}

// Lists the children behind a reference and leaves the thread's stack as it was. The page given by
// start and count applies to globals and tables; the other kinds return their full list.
bool VariableStore::Variables(int reference, int start, int count, Json* variables, std::string* error) {
    if (reference < 1 || size_t(reference) > entries_.size()) {
        *error = "no variables under reference " + std::to_string(reference) + " (the script went on since)";
        return false;
    }
    // A copy, not a reference: Describe adds entries while this one is in use, and the vector may
    // move its storage.
    const Entry entry = entries_[size_t(reference - 1)];
    lua_State* L = entry.L;
    lua_checkstack(L, 8);
    const int top = lua_gettop(L);
    Json out = Json::array();
    lua_Debug ar;
    switch (entry.kind) {
        case Kind::Locals:
            // A level that no longer exists gives an empty list, not an error.
            if (lua_getstack(L, entry.level, &ar)) {
                for (int n = 1;; ++n) {
                    const char* name = lua_getlocal(L, &ar, n);
                    if (!name) break;
                    // Names that begin with a bracket, such as (*temporary), are Lua's own slots.
                    // Their value was pushed all the same, so the pop below applies to them too.
                    if (name[0] != '(') {
                        Json child = Describe(L, -1);
                        child["name"] = name;
                        out.push_back(std::move(child));
                    }
                    lua_pop(L, 1);
                }
            }
            break;
        case Kind::Upvalues:
            if (lua_getstack(L, entry.level, &ar) && lua_getinfo(L, "f", &ar)) {
                const int function = lua_gettop(L);
                for (int n = 1;; ++n) {
                    const char* name = lua_getupvalue(L, function, n);
                    if (!name) break;
                    Json child = Describe(L, -1);
                    // Upvalues of C functions have an empty name.
                    child["name"] = name[0] ? name : "?";
                    out.push_back(std::move(child));
                    lua_pop(L, 1);
                }
            }
            break;
        case Kind::Globals:
            if (lua_getstack(L, entry.level, &ar) && lua_getinfo(L, "f", &ar)) {
                // Globals are those of the frame's own function, whose environment may differ from
                // the state's global table.
                lua_getfenv(L, -1);
                out = TableChildren(L, start, count);
            }
            break;
        case Kind::Table:
            PushEntryValue(entry);
            out = TableChildren(L, start, count);
            break;
        case Kind::Object:
            PushEntryValue(entry);
            out = ObjectChildren(L);
            break;
    }
    // Removes whatever the branch above left, such as the function, its environment or the
    // referenced value.
    lua_settop(L, top);
    *variables = std::move(out);
    return true;
}

// The new value must lie on top of the stack of the reference's own thread. It is popped on
// success and on failure alike, except for an unknown reference, where no stack is touched.
bool VariableStore::SetVariable(int reference, const std::string& name, Json* shown, std::string* error) {
    if (reference < 1 || size_t(reference) > entries_.size()) {
        *error = "no variables under reference " + std::to_string(reference);
        return false;
    }
    const Entry entry = entries_[size_t(reference - 1)];
    lua_State* L = entry.L;
    const int value = lua_gettop(L);
    lua_checkstack(L, 8);
    lua_Debug ar;
    bool set = false;
    switch (entry.kind) {
        case Kind::Locals:
            if (lua_getstack(L, entry.level, &ar)) {
                // The innermost local of that name is the one the code sees.
                int found = 0;
                // Runs to the end instead of stopping at a match, since later locals have higher
                // numbers: with x as local 1 and again as local 3, found ends as 3.
                for (int n = 1;; ++n) {
                    const char* local = lua_getlocal(L, &ar, n);
                    if (!local) break;
                    lua_pop(L, 1);
                    if (name == local) found = n;
                }
                if (found) {
                    lua_pushvalue(L, value);
                    set = lua_setlocal(L, &ar, found) != nullptr;
                    if (!set) lua_pop(L, 1);
                }
            }
            break;
        case Kind::Upvalues:
            if (lua_getstack(L, entry.level, &ar) && lua_getinfo(L, "f", &ar)) {
                const int function = lua_gettop(L);
                for (int n = 1; !set; ++n) {
                    const char* upvalue = lua_getupvalue(L, function, n);
                    if (!upvalue) break;
                    lua_pop(L, 1);
                    if (name != upvalue) continue;
                    lua_pushvalue(L, value);
                    // lua_setupvalue pops the copy. Other closures that share this upvalue see the
                    // change as well.
                    set = lua_setupvalue(L, function, n) != nullptr;
                }
            }
            break;
        case Kind::Globals:
        case Kind::Table:
            if (entry.kind == Kind::Globals) {
                if (lua_getstack(L, entry.level, &ar) && lua_getinfo(L, "f", &ar)) lua_getfenv(L, -1);
                else break;
            } else {
                PushEntryValue(entry);
            }
            /* stack: value, (function), table, key, value */
            if (!name.empty() && name.front() == '[' && name.back() == ']') {
                const std::string inner = name.substr(1, name.size() - 2);
                char* end = nullptr;
                // Undoes the brackets KeyName puts around a number: [3] sets the numeric key 3,
                // while a plain 3 sets the string key "3". The number counts only if strtod used
                // up the whole text.
                const double number = std::strtod(inner.c_str(), &end);
                if (end && *end == '\0' && !inner.empty()) lua_pushnumber(L, number);
                else lua_pushlstring(L, inner.data(), inner.size());
            } else {
                lua_pushlstring(L, name.data(), name.size());
            }
            lua_pushvalue(L, value);
            // Sets without running __newindex. A key that was absent is created, and a nil value
            // removes the entry.
            lua_rawset(L, -3);
            set = true;
            break;
        case Kind::Object:
            *error = "the fields of a script-library object cannot be set";
            // Cutting to one below the value's position also drops the new value itself.
            lua_settop(L, value - 1);
            return false;
    }
    if (!set) {
        *error = "no variable '" + name + "' here";
        lua_settop(L, value - 1);
        return false;
    }
    *shown = Describe(L, value);
    // Comes after Describe, which still needs the value on the stack. If the new value is a table
    // with entries, the answer already carries a reference to it.
    lua_settop(L, value - 1);
    return true;
}

// Makes all references invalid and lets go of the values held in the registry. It has to run while
// the Lua state is open and the threads of those entries exist, since the release goes through
// them. Scope entries hold nothing in the registry and are just dropped.
void VariableStore::Clear() {
    for (const Entry& entry : entries_)
        if (entry.kind == Kind::Table || entry.kind == Kind::Object) luaL_unref(entry.L, LUA_REGISTRYINDEX, entry.ref);
    entries_.clear();
}

}  // namespace tessark
