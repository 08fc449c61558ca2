// Engine queries of the `k` table: the script channel's tick count, and
// whether the program runs inside the Windows compatibility layer on Mac OS X.

#include <cstring>

#include "plugin/Kel_Lua.h"
#include "scriptlib/core/Binding.h"
#include "scriptlib/services/KTable.h"
#include "scriptlib/services/ModuleLookup.h"

namespace {

// The two exports the compatibility layer adds to its "ntdll.dll".
using IsTransgamingExport = int (*)();
using TGGetOSExport = const char* (*)();

// 1 exactly when the layer is there and names its system "MacOSX". The
// comparison covers the six letters and the terminating zero, and stops at
// the first difference, so it never reads past a shorter string's end.
int RunsInLayerOnMac() {
    ModuleLookup& lookup = CurrentModuleLookup();
    ModuleLookup::ModuleHandle ntdll = lookup.GetModuleHandle("ntdll.dll");
    if (!ntdll) return 0;
    // Both looked up before either is called.
    ModuleLookup::ExportAddress isTransgaming = lookup.GetProcAddress(ntdll, "IsTransgaming");
    ModuleLookup::ExportAddress getOS = lookup.GetProcAddress(ntdll, "TGGetOS");
    if (!isTransgaming || !getOS) return 0;
    if (reinterpret_cast<IsTransgamingExport>(isTransgaming)() == 0) return 0;
    const char* os = reinterpret_cast<TGGetOSExport>(getOS)();
    if (!os) return 0;
    return std::strcmp(os, "MacOSX") == 0 ? 1 : 0;
}

// k.GetIsTransGamingOnMac ()
// Returns 1 when the program runs inside the Windows compatibility layer on
// Mac OS X, else 0; the same with or without an owner. Raises nothing.
int k_GetIsTransGamingOnMac(lua_State* L) {
    lua_pushnumber(L, RunsInLayerOnMac());
    return 1;
}

// k.GetTick ()
// Returns the script channel's tick count (a number); nothing without an
// owner. Takes no arguments and raises nothing.
int k_GetTick(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    lua_pushnumber(L, static_cast<lua_Number>(owner->GetTickCount()));
    return 1;
}

}  // namespace

extern const luaL_Reg kEngineQueryFunctions[] = {
    {"GetIsTransGamingOnMac", LuaBoundary<k_GetIsTransGamingOnMac>},
    {"GetTick", LuaBoundary<k_GetTick>},
    {nullptr, nullptr},
};
