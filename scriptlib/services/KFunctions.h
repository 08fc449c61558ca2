// The functions of the `k` table, each defined in the module of its kind.
#pragma once

extern "C" {
#include <lua.h>
}

// Engine queries (EngineQueries.cpp).
int k_GetIsTransGamingOnMac(lua_State* L);
int k_GetTick(lua_State* L);
// Immediate loading (ImmediateLoading.cpp).
int k_LoadChannelGroup(lua_State* L);
int k_RemoveChannelGroup(lua_State* L);
int k_LoadTexture(lua_State* L);
int k_LoadBuffer(lua_State* L);
// Queued loading (QueuedLoading.cpp).
int k_LoadChannelGroupDQ(lua_State* L);
int k_LoadTextureDQ(lua_State* L);
int k_GetDQProgress(lua_State* L);
int k_RemoveDQ(lua_State* L);
int k_RemoveEntireDQ(lua_State* L);
int k_LoadBufferDQ(lua_State* L);
// Array tables (scriptlib/tables/TableObjects.cpp).
int k_GetTable(lua_State* L);
