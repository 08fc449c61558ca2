// The Lua module `tessark` (require "tessark"), for tests of scenes in Lua:
//
//   local tessark = require "tessark"
//   local s = tessark.scene("scene.toml")      -- or a table of the same keys
//   s:step(10)                                 -- ten frames on simulated time
//   assert(math.abs(s:value("Main/smooth") - 0.5) < 1e-6)
//
// It builds scenes with the tool's scene reader, engine and plug-in. A bad
// scene, a script that does not start and a failing value request or call
// raise a Lua error with the text the tool shows for them.
//
// Lua is built as C here as in the plug-in: the functions below check their
// arguments, hand the work to a helper that owns every C++ object and
// returns, and raise only after that. The helpers leave their texts in
// `reply`, which lives as long as the module.
#include <dlfcn.h>

#include <memory>
#include <new>
#include <optional>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "tools/luamodule/ModuleScene.h"
#include "tools/luamodule/SceneTable.h"

namespace {

using tessark::ModuleScene;
using tessark::ModuleSceneOptions;
using tessark::ModuleValue;

constexpr const char* kSceneMeta = "tessark.scene";

// A scene object's block: the scene, none once it is closed.
struct SceneBox {
    std::unique_ptr<ModuleScene> scene;
};

// The engine is one per process: the box of the open scene, closed when
// the next one is built.
SceneBox* openBox = nullptr;

// What the last helper gave.
struct Reply {
    std::string failure;   // empty after a failure: memory ran out
    ModuleValue value;
    std::optional<std::string> error;
};
Reply reply;

// Raises the failure the last helper left, or Lua's memory error when it
// could not leave one (pushes 1, never returns).
[[noreturn]] void RaiseReply(lua_State* L) {
    if (reply.failure.empty()) lua_pushliteral(L, "not enough memory");
    else lua_pushlstring(L, reply.failure.data(), reply.failure.size());
    lua_error(L);
    __builtin_unreachable();
}

// Runs one piece of host work; a C++ exception becomes a failure.
template <typename Work>
bool Guarded(Work&& work) noexcept {
    try {
        reply.failure.clear();
        return work();
    } catch (const std::bad_alloc&) {
        reply.failure.clear();
    } catch (const std::exception& e) {
        try {
            reply.failure = std::string("tessark: unexpected failure: ") + e.what();
        } catch (...) {
            reply.failure.clear();
        }
    }
    return false;
}

// The open scene of the scene object at argument 1, or the argument error
// (a closed one: "the scene is closed"). Pushes 0.
ModuleScene& CheckScene(lua_State* L) {
    auto* box = static_cast<SceneBox*>(luaL_checkudata(L, 1, kSceneMeta));
    if (!box->scene) luaL_error(L, "tessark: the scene is closed (a newer scene or close() closed it)");
    return *box->scene;
}

// The options as given: plain values only, as they are read where a Lua
// error may leave. The plug-in folder's text stays on the stack, in the
// options table.
struct OptionArgs {
    long fps = 60;
    const char* plugins = nullptr;
};

// Reads the options table at `arg` (fps, plugins). Pushes 0.
OptionArgs ReadOptions(lua_State* L, int arg) {
    OptionArgs options;
    if (lua_isnoneornil(L, arg)) return options;
    luaL_checktype(L, arg, LUA_TTABLE);
    lua_getfield(L, arg, "fps");
    /* stack: ..., fps */
    if (!lua_isnil(L, -1)) {
        const lua_Number fps = lua_tonumber(L, -1);
        if (!lua_isnumber(L, -1) || !(fps >= 1 && fps <= 10000) || fps != lua_Number(long(fps)))
            luaL_argerror(L, arg, "fps must be a whole number from 1 to 10000");
        options.fps = long(fps);
    }
    lua_pop(L, 1);
    lua_getfield(L, arg, "plugins");
    /* stack: ..., plugins */
    if (!lua_isnil(L, -1)) {
        if (lua_type(L, -1) != LUA_TSTRING) luaL_argerror(L, arg, "plugins must be a folder name");
        options.plugins = lua_tostring(L, -1);
    }
    lua_pop(L, 1);
    return options;
}

// Reads the scene (a file, or the TOML text read from a table) and builds
// it into `box`, closing the scene that was open.
bool BuildInto(SceneBox* box, const char* path, const std::string* tableText, const OptionArgs& given) {
    return Guarded([&] {
        ModuleSceneOptions options;
        options.fps = given.fps;
        if (given.plugins) options.plugins = given.plugins;
        tessark::SceneError error;
        std::optional<tessark::SceneDescription> described =
            tableText ? tessark::ParseSceneText(*tableText, "", &error) : tessark::ParseScene(path, &error);
        if (!described) {
            // A table has no lines to point at.
            reply.failure = tableText ? "tessark: scene table: " + error.message : error.Text();
            return false;
        }
        if (openBox) openBox->scene.reset();
        openBox = nullptr;
        box->scene = ModuleScene::Start(std::move(*described), options, &reply.failure);
        if (!box->scene) return false;
        openBox = box;
        return true;
    });
}

// tessark.scene(file or table [, options]): builds the scene and starts its
// scripts; options: fps (60), plugins (a folder). Gives the scene object.
int Scene(lua_State* L) {
    const bool isTable = lua_type(L, 1) == LUA_TTABLE;
    const char* path = isTable ? nullptr : luaL_checkstring(L, 1);
    const OptionArgs options = ReadOptions(L, 2);
    if (isTable) luaL_checkstack(L, tessark::kSceneTableStack, "scene table");
    auto* box = static_cast<SceneBox*>(lua_newuserdata(L, sizeof(SceneBox)));
    new (box) SceneBox{};
    luaL_getmetatable(L, kSceneMeta);
    lua_setmetatable(L, -2);
    /* stack: args, box */
    const bool built = isTable ? Guarded([&] {
        reply.value.text.clear();
        if (tessark::SceneTableToToml(L, 1, &reply.value.text, &reply.failure)) return true;
        if (!reply.failure.empty()) reply.failure = "tessark: scene table: " + reply.failure;
        return false;
    }) && BuildInto(box, nullptr, &reply.value.text, options)
                               : BuildInto(box, path, nullptr, options);
    if (!built) RaiseReply(L);
    return 1;
}

// s:step([n]): runs n frames (1); raises the tool's message of the first
// value request or call that failed, after its frame.
int Step(lua_State* L) {
    ModuleScene& scene = CheckScene(L);
    const lua_Number frames = luaL_optnumber(L, 2, 1);
    luaL_argcheck(L, frames >= 0 && frames <= 1e12, 2, "a number of frames, at least 0");
    if (!Guarded([&] { return scene.Step(long(frames), &reply.failure); })) RaiseReply(L);
    return 0;
}

// s:value(name): a value or script channel's number (a script channel's:
// the last frame's, nil before the first), a text channel's text.
int Value(lua_State* L) {
    ModuleScene& scene = CheckScene(L);
    const char* name = luaL_checkstring(L, 2);
    if (!Guarded([&] { return scene.Value(name, &reply.value, &reply.failure); })) RaiseReply(L);
    switch (reply.value.kind) {
        case ModuleValue::Kind::Number: lua_pushnumber(L, reply.value.number); break;
        case ModuleValue::Kind::Text: lua_pushlstring(L, reply.value.text.data(), reply.value.text.size()); break;
        case ModuleValue::Kind::None: lua_pushnil(L); break;
    }
    return 1;
}

// s:set(name, x): sets a value channel's number.
int Set(lua_State* L) {
    ModuleScene& scene = CheckScene(L);
    const char* name = luaL_checkstring(L, 2);
    const lua_Number value = luaL_checknumber(L, 3);
    if (!Guarded([&] { return scene.SetValue(name, value, &reply.failure); })) RaiseReply(L);
    return 0;
}

// s:error(name): a script channel's last error at its file and line, nil
// when its last value request or call succeeded.
int Error(lua_State* L) {
    ModuleScene& scene = CheckScene(L);
    const char* name = luaL_checkstring(L, 2);
    if (!Guarded([&] { return scene.LastError(name, &reply.error, &reply.failure); })) RaiseReply(L);
    if (reply.error) lua_pushlstring(L, reply.error->data(), reply.error->size());
    else lua_pushnil(L);
    return 1;
}

// s:call(name): calls the channel once; raises the tool's message when a
// script channel's CallChannel fails.
int Call(lua_State* L) {
    ModuleScene& scene = CheckScene(L);
    const char* name = luaL_checkstring(L, 2);
    if (!Guarded([&] { return scene.Call(name, &reply.failure); })) RaiseReply(L);
    return 0;
}

// s:frame(): the frames run so far.
int Frame(lua_State* L) {
    lua_pushnumber(L, lua_Number(CheckScene(L).Frame()));
    return 1;
}

// Closes the box's scene (its scripts' states close); nothing for a closed one.
void CloseBox(SceneBox* box) noexcept {
    if (openBox == box) openBox = nullptr;
    box->scene.reset();
}

// s:close(): closes the scene; its methods raise from then on.
int Close(lua_State* L) {
    CloseBox(static_cast<SceneBox*>(luaL_checkudata(L, 1, kSceneMeta)));
    return 0;
}

// __gc: closes the scene and ends the block's life.
int Collect(lua_State* L) {
    auto* box = static_cast<SceneBox*>(luaL_checkudata(L, 1, kSceneMeta));
    CloseBox(box);
    box->~SceneBox();
    return 0;
}

// The interpreter that loads the module must run the Lua it was built for:
// its plug-in calls the interpreter's Lua functions.
bool BuiltForThisLua() {
    const bool interpreterIsJit = dlsym(RTLD_DEFAULT, "luaJIT_setmode") != nullptr;
#ifdef TESSARK_LUAJIT
    return interpreterIsJit;
#else
    return !interpreterIsJit;
#endif
}

const luaL_Reg kSceneMethods[] = {
    {"step", Step}, {"value", Value}, {"set", Set}, {"error", Error},
    {"call", Call}, {"frame", Frame}, {"close", Close}, {nullptr, nullptr},
};

const luaL_Reg kModuleFunctions[] = {
    {"scene", Scene},
    {nullptr, nullptr},
};

}  // namespace

// Pushes 1, the module table.
extern "C" __attribute__((visibility("default"))) int luaopen_tessark(lua_State* L) {
    if (!BuiltForThisLua()) {
#ifdef TESSARK_LUAJIT
        return luaL_error(L, "tessark: this module is built for LuaJIT, not for this Lua (build it with LUA=lua5.1)");
#else
        return luaL_error(L, "tessark: this module is built for Lua 5.1, not for LuaJIT (build it with LUA=luajit)");
#endif
    }
    luaL_newmetatable(L, kSceneMeta);
    /* stack: meta */
    lua_newtable(L);
    luaL_register(L, nullptr, kSceneMethods);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, Collect);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    luaL_register(L, "tessark", kModuleFunctions);
    return 1;
}
