// The plug-in as the host meets it: opened with dlopen (RTLD_LOCAL) by file
// name, its type record read byte by byte, a channel made through InitDLL,
// and a script that requires a Lua C module. This program links neither Lua
// nor the plug-in.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "host/Guid.h"
#include "plugin/Kel_Lua.h"

namespace {

class PluginLoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = std::string(TESSARK_PLUGIN_DIR) + "/" + guids::LuaScriptTypeText + ".so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        getType = reinterpret_cast<GetTypeFunction>(dlsym(handle, "GetType"));
        initDll = reinterpret_cast<InitFunction>(dlsym(handle, "InitDLL"));
        ASSERT_NE(getType, nullptr);
        ASSERT_NE(initDll, nullptr);
    }
    // The library stays loaded: the process is its host.

    using GetTypeFunction = ChannelType* (*)();
    using InitFunction = Orv_Channel* (*)();
    Orv_Engine engine;
    void* handle = nullptr;
    GetTypeFunction getType = nullptr;
    InitFunction initDll = nullptr;
};

TEST_F(PluginLoadingTest, TypeRecordHoldsNameTypeAndFamily) {
    const ChannelType* first = getType();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(getType(), first) << "one record, handed out again";

    const auto* bytes = reinterpret_cast<const uint8_t*>(first);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes), "Lua Script");
    // {6514DI12-88DI-480V-I3V8-7730A0DA23D3}, each character that is no hex digit read as 0.
    const uint8_t type[16] = {0x12, 0xD0, 0x14, 0x65, 0xD0, 0x88, 0x00, 0x48,
                              0x03, 0x08, 0x77, 0x30, 0xA0, 0xDA, 0x23, 0xD3};
    // {BE69CCC4-CFC1-4362-AC81-767D199BBFC3}
    const uint8_t family[16] = {0xC4, 0xCC, 0x69, 0xBE, 0xC1, 0xCF, 0x62, 0x43,
                                0xAC, 0x81, 0x76, 0x7D, 0x19, 0x9B, 0xBF, 0xC3};
    EXPECT_EQ(std::memcmp(bytes + 80, type, 16), 0);
    EXPECT_EQ(std::memcmp(bytes + 96, family, 16), 0);
    int32_t field = -1;
    std::memcpy(&field, bytes + 120, 4);
    EXPECT_EQ(field, 0);

    // The fields the plug-in leaves are the engine constructor's.
    const ChannelType defaults;
    const auto* expected = reinterpret_cast<const uint8_t*>(&defaults);
    EXPECT_EQ(std::memcmp(bytes + 112, expected + 112, 8), 0);
    EXPECT_EQ(std::memcmp(bytes + 124, expected + 124, 8), 0);
    const size_t nameLength = std::strlen("Lua Script") + 1;
    EXPECT_EQ(std::memcmp(bytes + nameLength, expected + nameLength, 80 - nameLength), 0);
}

TEST_F(PluginLoadingTest, ChannelRequiresACModuleBuiltWithoutLua) {
    std::unique_ptr<Orv_Channel> made(initDll());
    ASSERT_NE(made, nullptr);
    auto* channel = static_cast<Kel_Lua*>(made.get());
    EXPECT_STREQ(channel->GetChannelName(), "Lua Script");

    const std::string script = std::string("package.cpath = '") + TESSARK_LUA_MODULE_DIR +
                               "/?.so'\n"
                               "local probe = require 'tessark_probe'\n"
                               "function GetValue() return probe.answer() end\n";
    ASSERT_TRUE(channel->SetScript(script.c_str())) << channel->GetError();
    EXPECT_EQ(channel->GetFloat(), 42.0f) << channel->GetError();
}

}  // namespace
