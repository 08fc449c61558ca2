// A host that opens the value library RTLD_GLOBAL before the plug-in: the
// value library's GetType is then first in the global scope, and the
// plug-in's own calls must still reach its own type record. Its own
// program, since what the process has loaded decides the outcome.
#include <dlfcn.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "host/Guid.h"
#include "host/OrvChannelGroup.h"
#include "host/OrvFile.h"
#include "plugin/Kel_Lua.h"

namespace {

constexpr const char* kScript = "function GetValue() return 7 end";

class GlobalValueLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = TESSARK_PLUGIN_DIR;
        valueLibrary = dlopen((dir + "/BE69CCC4-CFC1-4362-AC81-767D199BBFC3.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(valueLibrary, nullptr) << dlerror();
        plugin = dlopen((dir + "/" + guids::LuaScriptTypeText + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin, nullptr) << dlerror();
        initDll = reinterpret_cast<InitDLLEntry>(dlsym(plugin, "InitDLL"));
        ASSERT_NE(initDll, nullptr);
        engine.LoadPluginFolder(dir);
    }
    // Both libraries stay loaded: the process is their host.

    Orv_Engine engine;
    void* valueLibrary = nullptr;
    void* plugin = nullptr;
    InitDLLEntry initDll = nullptr;
};

TEST_F(GlobalValueLibraryTest, ScriptChannelSavedInAGroupLoadsBackWithItsScript) {
    Orv_ChannelGroup* saved = engine.CreateChannelGroup("Saved", true, 0);
    ASSERT_NE(saved, nullptr);
    std::unique_ptr<Orv_Channel> made(initDll());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetChannelType().typeGuid, guids::LuaScriptType) << "the channel carries the plug-in's record";
    auto* script = static_cast<Kel_Lua*>(made.get());
    ASSERT_TRUE(script->SetScript(kScript)) << script->GetError();
    saved->AddChannel(std::move(made));

    OrvFileSaver saver;
    ASSERT_TRUE(saver.OpenMemory());
    ASSERT_TRUE(saved->SaveChannelGroup(saver));
    OrvFileLoader loader;
    ASSERT_TRUE(loader.SetBuffer(saver.GetBuffer(), saver.GetBufferSize(), true));
    Orv_ChannelGroup* loaded = engine.CreateChannelGroup("Loaded", true, 0);
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(loaded->LoadChannelGroup(loader));

    ASSERT_EQ(loaded->GetChannelCount(), 1);
    Orv_Channel* back = loaded->GetChannel(0);
    ASSERT_NE(back, nullptr);
    const ChannelType type = back->GetChannelType();
    ASSERT_EQ(type.typeGuid, guids::LuaScriptType) << "loaded back as " << type.typeName;
    auto* backScript = static_cast<Kel_Lua*>(back);
    EXPECT_STREQ(backScript->GetScript(), kScript);
    EXPECT_EQ(backScript->GetFloat(), 7.0f) << backScript->GetError();
}

}  // namespace
