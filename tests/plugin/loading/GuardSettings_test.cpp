// The guards' settings come from the environment when the plug-in is
// loaded. Its own program: the plug-in is opened only after the test has
// set the environment.
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "host/Guid.h"
#include "plugin/Kel_Lua.h"

namespace {

TEST(GuardSettingsTest, AreReadFromTheEnvironmentWhenThePluginIsLoaded) {
    // A limit far past what the start and the refused allocation take, also
    // under valgrind on a busy machine; the looping GetValue certainly exceeds it.
    setenv("TESSARK_LUA_TIME_LIMIT", "2.5", 1);
    setenv("TESSARK_LUA_MEMORY_LIMIT", "0.5", 1);
    Orv_Engine engine;
    const std::string path = std::string(TESSARK_PLUGIN_DIR) + "/" + guids::LuaScriptTypeText + ".so";
    void* plugin = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    auto initDll = reinterpret_cast<InitDLLEntry>(dlsym(plugin, "InitDLL"));
    ASSERT_NE(initDll, nullptr);

    std::unique_ptr<Orv_Channel> made(initDll());
    auto* channel = static_cast<Kel_Lua*>(made.get());
    ASSERT_TRUE(channel->SetScript("function GetValue() while true do end end\n"
                                   "function CallChannel() local s = string.rep('x', 1024 * 1024) end"))
        << channel->GetError();
    EXPECT_EQ(channel->GetFloat(), 0.0f);
    EXPECT_STREQ(channel->GetError(), "[string \"Lua Script\"]:1: time limit exceeded (2.5 s)");
    EXPECT_FALSE(channel->RunScriptCall());
    // The memory limit's refusal (at its line where the guard can tell it).
    EXPECT_THAT(channel->GetError(), ::testing::EndsWith("not enough memory"));
}

}  // namespace
