// The kinds of LuaJIT's library functions, learned and given to ours
// (BuiltinKinds.h).

#include "scriptlib/core/BuiltinKinds.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "scriptlib/core/LuaBackend.h"

namespace {

// Where the kind lies in a function object (-1 while unknown), the kinds,
// and the kind of a C closure of ours, which a closure must still have when
// it is marked. Written only with values that proved themselves, which are
// the same in every state of the process, so states that learn at once
// write the same.
std::atomic<int> kindOffset{-1};
std::atomic<unsigned char> kinds[kBuiltinKinds];
std::atomic<unsigned char> closureKind{0};

// How far into an object the kind is looked for.
constexpr int kHeadBytes = 16;

int NoResults(lua_State*) { return 0; }

const unsigned char* Head(lua_State* L, int index) { return static_cast<const unsigned char*>(lua_topointer(L, index)); }

// The n of "function: builtin#n" that the function `tostring` (at
// `tostring`) gives for the value at `index`; -1 for any other text or an
// error. Pushes 0.
int TextKind(lua_State* L, int tostring, int index) {
    /* stack: tostring, value -> text */
    lua_pushvalue(L, tostring);
    lua_pushvalue(L, index);
    if (lua_pcall(L, 1, 1, 0) != 0) {
        lua_pop(L, 1);
        return -1;
    }
    constexpr char kPrefix[] = "function: builtin#";
    constexpr size_t kPrefixLength = sizeof kPrefix - 1;
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    int kind = -1;
    if (text && length > kPrefixLength && length <= kPrefixLength + 3 &&
        std::memcmp(text, kPrefix, kPrefixLength) == 0) {
        kind = 0;
        for (size_t i = kPrefixLength; i < length && kind >= 0; ++i)
            kind = text[i] >= '0' && text[i] <= '9' ? kind * 10 + (text[i] - '0') : -1;
        if (kind > 255) kind = -1;
    }
    lua_pop(L, 1);
    return kind;
}

// The one offset in the objects' heads that holds each of the interpreter's
// functions' kinds (`kind[i]` for the function at `first + i`) and, in two
// C closures of ours (at `ours`, with 1 and 3 upvalues), one other kind
// followed by the upvalue count, as LuaJIT lays a function object out; -1
// where there is none or more than one.
int KindOffset(lua_State* L, int first, const int* kind, int ours) {
    const unsigned char* one = Head(L, ours);
    const unsigned char* three = Head(L, ours + 1);
    int found = -1;
    for (int k = 0; k + 1 < kHeadBytes; ++k) {
        bool holds = one[k] == three[k] && one[k + 1] == 1 && three[k + 1] == 3;
        for (int i = 0; i < kBuiltinKinds && holds; ++i)
            holds = Head(L, first + i)[k] == kind[i] && one[k] != kind[i];
        if (!holds) continue;
        if (found >= 0) return -1;
        found = k;
    }
    return found;
}

}  // namespace

bool LearnBuiltinKinds(lua_State* L, int stringIndex) {
    if (!kLuaJit) return false;
    // Learned once for the process (about 1 us a state otherwise).
    if (kindOffset.load(std::memory_order_acquire) >= 0) return true;
    const int top = lua_gettop(L);
    /* stack: tostring, find, match, gmatch, gsub, iterator, ours(1), ours(3) */
    lua_getfield(L, LUA_GLOBALSINDEX, "tostring");
    const int tostring = top + 1;
    const char* const names[] = {"find", "match", "gmatch", "gsub"};
    for (const char* name : names) lua_getfield(L, stringIndex, name);
    lua_pushvalue(L, tostring + 3);
    lua_pushliteral(L, "");
    lua_pushliteral(L, "");
    if (lua_pcall(L, 2, 1, 0) != 0) {
        lua_settop(L, top);
        return false;
    }
    lua_pushnil(L);
    lua_pushcclosure(L, NoResults, 1);
    lua_pushnil(L);
    lua_pushnil(L);
    lua_pushnil(L);
    lua_pushcclosure(L, NoResults, 3);
    const int first = tostring + 1;
    const int ours = first + kBuiltinKinds;
    int kind[kBuiltinKinds];
    bool proved = lua_iscfunction(L, tostring) && TextKind(L, tostring, ours) < 0 && TextKind(L, tostring, ours + 1) < 0;
    for (int i = 0; i < kBuiltinKinds && proved; ++i) {
        kind[i] = lua_iscfunction(L, first + i) ? TextKind(L, tostring, first + i) : -1;
        proved = kind[i] >= 0;
        for (int j = 0; j < i && proved; ++j) proved = kind[j] != kind[i];
    }
    const int offset = proved ? KindOffset(L, first, kind, ours) : -1;
    if (offset >= 0) {
        for (int i = 0; i < kBuiltinKinds; ++i) kinds[i].store(static_cast<unsigned char>(kind[i]), std::memory_order_relaxed);
        closureKind.store(Head(L, ours)[offset], std::memory_order_relaxed);
        kindOffset.store(offset, std::memory_order_release);
    }
    lua_settop(L, top);
    return offset >= 0;
}

void MarkAsBuiltin(lua_State* L, BuiltinKind kind) {
    const int offset = kindOffset.load(std::memory_order_acquire);
    // The caller has just made a C closure: no need to ask.
    if (offset < 0) return;
    // The object is the caller's own new closure; only its kind changes.
    auto* head = static_cast<unsigned char*>(const_cast<void*>(lua_topointer(L, -1)));
    if (head && head[offset] == closureKind.load(std::memory_order_relaxed))
        head[offset] = kinds[int(kind)].load(std::memory_order_relaxed);
}
