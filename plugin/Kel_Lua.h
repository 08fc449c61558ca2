// The "Lua Script" channel: a value channel whose value and behaviour come
// from a Lua 5.1 script.
#pragma once

#include <cstdint>
#include <memory>

#include "host/ChannelRecords.h"
#include "host/KelFloatChannel.h"
#include "host/OrvString.h"

struct lua_State;
struct StateGuard;
class Kel_DynamicLuaLoading;
class Kel_Array_Unique;

#define KEL_LUA_EXPORT __attribute__((visibility("default")))

// The placement of the script editor's window, four signed 32-bit integers
// in the order the editor gives them. The channel never reads them.
struct LuaWindowPos {
    int32_t a;
    int32_t b;
    int32_t c;
    int32_t d;
};
static_assert(sizeof(LuaWindowPos) == 16);

class KEL_LUA_EXPORT Kel_Lua : public Kel_FloatChannel {
public:
    Kel_Lua();
    // A copy gets its own tick source and starts its own Lua state from the
    // copied script text.
    Kel_Lua(const Kel_Lua& other);
    Kel_Lua& operator=(const Kel_Lua& other);
    ~Kel_Lua() override;

    // --- Orv_Channel ---
    void CallChannel() override;
    void OneTimeInitialize() override;
    void DoEvent(int event, uint64_t data) override;
    bool SaveChannel(OrvFileSaver& saver) override;
    bool LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup* group) override;
    void DoDependencyInit(Orv_List* list) override;

    // --- Kel_FloatChannel ---
    float GetFloat() override;

    // --- own virtual operations, in order ---
    // Names, spellings and order here are the host's and part of its binary
    // interface (GetDynamicQueueedLoader included; the script library's
    // Lua-visible names are fixed the same way): never correct or reorder them.
    virtual int Luaopen_TessarkLIB(lua_State* L);
    virtual void DoTestFunction();
    virtual bool RunScriptCall();
    virtual bool RunScriptValue();
    virtual const char* GetError();
    virtual const char* GetScript();
    virtual bool SetScript(const char* text);
    virtual bool OpenNewLua();
    virtual float GetTickCount();
    virtual LuaWindowPos GetWindowSize();
    virtual void SetWindowSize(LuaWindowPos pos);
    virtual Kel_DynamicLuaLoading* GetDynamicQueueedLoader();
    virtual Kel_Array_Unique* GetArrayUnique();
    virtual void SortArrayTable(int mode, int tableIndex, int columnIndex);
    virtual void SwapRows(int tableIndex, int rowA, int rowB);

    // The running Lua state, or none (for tests and tools).
    lua_State* GetLuaState() const { return luaState; }
    bool GetErrorShown() const { return errorShown; }
    // The Lua traceback of the failure that the error text reports, one
    // frame a line ("chunk:line: in function 'name'"); "" when there is none
    // (a failure that is no Lua error, or one whose frames could not be read).
    // Inline, so a host that reaches the channel only through InitDLL (it
    // does not link the plug-in) can read it too.
    const char* GetErrorTraceback() const {
        const char* text = errorTraceback.GetString();
        return text ? text : "";
    }

private:
    // What every request reads, together.
    lua_State* luaState = nullptr;
    StateGuard* luaGuard = nullptr;  // the guard of luaState whenever luaState is set
    Orv_String errorText;
    Orv_String scriptText;
    std::unique_ptr<Orv_Channel> tickSource;  // owned, destroyed through its virtual destructor
    bool errorShown = false;
    LuaWindowPos windowPos{-1, -1, -1, -1};
    Kel_DynamicLuaLoading* queuedLoader = nullptr;
    Kel_Array_Unique* arrayUnique = nullptr;
    Orv_String errorTraceback;  // beside errorText; written with it
};

extern "C" {
KEL_LUA_EXPORT ChannelType* GetType();
KEL_LUA_EXPORT Orv_Channel* InitDLL();
// The plug-in's version, "MAJOR.MINOR.PATCH" (plugin/PluginVersion.h).
KEL_LUA_EXPORT const char* GetLuaScriptVersion();
}
