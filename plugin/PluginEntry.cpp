// The plug-in's entry points: the type record (GetType) and the making of
// channels (InitDLL). Loading the plug-in also makes Lua's symbols global.

#include <dlfcn.h>

#include <cstring>
#include <new>
#include <type_traits>

extern "C" {
#include <lua.h>
}

#include "host/ChannelRecords.h"
#include "host/Guid.h"
#include "plugin/ChannelInternals.h"
#include "plugin/Kel_Lua.h"
#include "plugin/PluginVersion.h"

namespace {

// Default-constructed by the engine's ChannelType constructor when the
// library is loaded; GetType fills in the plug-in's fields on every call.
ChannelType luaScriptType;

// Lua C modules (require through package.cpath) are built without linking
// Lua and expect its symbols in the global scope. A host that loads this
// plug-in with RTLD_LOCAL leaves the Lua library local to it, so the library
// that is already loaded is opened once more, now RTLD_GLOBAL. The handle is
// kept: Lua stays loaded as long as the process.
struct LuaSymbolsMadeGlobal {
    LuaSymbolsMadeGlobal() {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&lua_newstate), &info) != 0 && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
    }
} luaSymbolsMadeGlobal;

}  // namespace

ChannelType* LuaScriptTypeRecord() {
    constexpr char kName[] = "Lua Script";
    static_assert(sizeof kName <= sizeof luaScriptType.typeName);
    std::memcpy(luaScriptType.typeName, kName, sizeof kName);
    luaScriptType.typeGuid = guids::LuaScriptType;
    luaScriptType.familyGuid = guids::ValueFamily;
    luaScriptType.engineField = 0;
    return &luaScriptType;
}

extern "C" ChannelType* GetType() { return LuaScriptTypeRecord(); }

extern "C" Orv_Channel* InitDLL() {
    // The host owns the channel from here on and destroys it through its
    // virtual destructor.
    try {
        return new (std::nothrow) Kel_Lua();
    } catch (...) {
        return nullptr;
    }
}

extern "C" const char* GetLuaScriptVersion() { return TESSARK_LUA_VERSION; }

// Hosts call the entries through these types (host/ChannelRecords.h).
static_assert(std::is_same_v<decltype(&GetType), GetTypeEntry>);
static_assert(std::is_same_v<decltype(&InitDLL), InitDLLEntry>);
