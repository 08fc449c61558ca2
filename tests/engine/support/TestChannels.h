// Channel types and an engine fixture shared by the engine tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "host/KelFloatChannel.h"
#include "host/OrvChannel.h"
#include "host/OrvChannelGroup.h"
#include "host/OrvFile.h"
#include "tests/support/AddChannel.h"

namespace engine_test {

inline constexpr GUID ProbeType = GuidFromText("{0A1B2C3D-0000-4000-8000-000000000001}");
inline constexpr GUID UniqueProbeType = GuidFromText("{0A1B2C3D-0000-4000-8000-000000000002}");
inline constexpr const char* kValueLibrary = TESSARK_PLUGIN_DIR "/BE69CCC4-CFC1-4362-AC81-767D199BBFC3.so";

inline ChannelType MakeRecord(const char* name, const GUID& type, const GUID& family) {
    ChannelType record;
    std::strncpy(record.typeName, name, sizeof record.typeName - 1);
    record.typeGuid = type;
    record.familyGuid = family;
    return record;
}

// A channel that records what the engine does to it, keeps one text in its
// saved data and has two child links: link 0 takes any channel, link 1 only
// value channels.
class ProbeChannel : public Orv_Channel {
public:
    ProbeChannel() {
        SetChildCreationCount(2);
        ChildCreation any;
        std::strcpy(any.name, "any");
        SetChildCreateType(any, 0);
        ChildCreation values;
        std::strcpy(values.name, "values");
        values.acceptedType.typeGuid = guids::ValueFamily;
        values.acceptedType.familyGuid = guids::ValueFamily;
        SetChildCreateType(values, 1);
    }

    void OneTimeInitialize() override { calls.push_back("OneTimeInitialize"); }
    void DoDependencyInit(Orv_List* list) override {
        calls.push_back("DoDependencyInit");
        for (const GUID& g : dependencies) AddChannelGuidDepend(g, list);
    }
    void DoEvent(int event, uint64_t data) override {
        calls.push_back("DoEvent " + std::to_string(event) + " " + std::to_string(data));
        if (onEvent) onEvent(this);
    }
    bool SaveChannel(OrvFileSaver& saver) override {
        if (!Orv_Channel::SaveChannel(saver)) return false;
        saver.SaveTag("PRBT");
        saver.SaveBlockSize(content.size());
        saver.SaveDataToFile(content.data(), content.size());
        return true;
    }
    bool LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup* group) override {
        calls.push_back("LoadChannel");
        loadGroup = group;
        groupAtLoad = GetChannelGroup();
        indexAtLoad = GetChannelIDIndexNr();
        if (!Orv_Channel::LoadChannel(loader, group)) return false;
        if (loader.GetInfoIfTag("PRBT")) {
            const char* bytes = reinterpret_cast<const char*>(loader.GetCurrentTagData());
            content.assign(bytes ? bytes : "", size_t(loader.GetCurrentTagSize()));
        }
        return true;
    }

    std::vector<std::string> calls;
    std::vector<GUID> dependencies;
    std::string content;
    std::function<void(ProbeChannel*)> onEvent;
    Orv_ChannelGroup* loadGroup = nullptr;
    Orv_ChannelGroup* groupAtLoad = nullptr;
    int indexAtLoad = -2;
};

// An engine with the value library loaded and the probe types registered.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(engine.LoadPluginLibrary(kValueLibrary, &error)) << error;
        engine.RegisterType(MakeRecord("Probe", ProbeType, ProbeType), [] { return new ProbeChannel(); });
        engine.RegisterType(MakeRecord("Unique Probe", UniqueProbeType, UniqueProbeType),
                            [] { return new ProbeChannel(); }, true);
    }

    // A channel of the type, added to the group; gives the channel.
    template <class T = Orv_Channel>
    T* Add(Orv_ChannelGroup* group, const GUID& type, const char* name = nullptr) {
        return test_support::AddChannel<T>(engine, group, type, name);
    }

    Kel_FloatChannel* AddValue(Orv_ChannelGroup* group, const char* name, float value) {
        auto* channel = Add<Kel_FloatChannel>(group, guids::ValueFamily, name);
        if (channel) channel->SetFloat(value);
        return channel;
    }

    std::vector<std::string> Shown(const ShowDebugMessage& output) {
        std::vector<std::string> texts;
        for (const auto& s : output.GetShown()) texts.push_back(s.hasDetail ? s.message + ": " + s.detail : s.message);
        return texts;
    }

    std::string TempPath(const std::string& name) { return ::testing::TempDir() + "engine_" + name; }

    Orv_Engine engine;
};

}  // namespace engine_test
