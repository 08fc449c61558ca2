// The script channel object: construction, copying and destruction, and the
// small operations that tie it to the engine (events, dependencies, the
// engine-owned channels it looks up, the tick count, the editor window).

#include "plugin/Kel_Lua.h"
#include "plugin/ChannelInternals.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

extern "C" {
#include <lua.h>
}

#include "host/EngineInterface.h"
#include "host/Guid.h"
#include "host/KelArrayUnique.h"
#include "host/KelSiblingChannels.h"

namespace {

// Child link 0: accepts any channel.
ChildCreation AnyChannelLink() {
    ChildCreation link;
    link.acceptedType.typeGuid = guids::Wildcard;
    link.acceptedType.familyGuid = guids::Wildcard;
    constexpr char kName[] = "Channels to access";
    static_assert(sizeof kName <= sizeof link.name);
    std::memcpy(link.name, kName, sizeof kName);
    link.engineField2 = 0;
    return link;
}

// A fresh private tick source, or none (also without an engine).
std::unique_ptr<Orv_Channel> NewTickSource(EngineInterface* engine) {
    if (!engine) return nullptr;
    return std::unique_ptr<Orv_Channel>(engine->CreateChannelOfType(guids::TickSourceType, 0, 0));
}

Kel_Array_Unique* LookUpArrayUnique(EngineInterface* engine) {
    if (!engine) return nullptr;
    return dynamic_cast<Kel_Array_Unique*>(engine->GetUniqueChannelOfType(guids::ArrayUniqueType, 0));
}

}  // namespace

Kel_Lua::Kel_Lua() {
    SetChannelName("Lua Script");
    // A channel a host makes with InitDLL itself carries its own type, so a
    // group that saves it records a script channel, not a value channel.
    SetChannelTypeRecord(*LuaScriptTypeRecord());
    SetChildCreationCount(1);
    SetChildCreateType(AnyChannelLink(), 0);
    tickSource = NewTickSource(GetEngineInterface());
    arrayUnique = LookUpArrayUnique(GetEngineInterface());
}

Kel_Lua::Kel_Lua(const Kel_Lua& other)
    : Kel_FloatChannel(other),
      errorText(other.errorText),
      scriptText(other.scriptText),
      errorShown(other.errorShown),
      windowPos(other.windowPos),
      queuedLoader(other.queuedLoader),
      arrayUnique(other.arrayUnique),
      errorTraceback(other.errorTraceback) {
    tickSource = NewTickSource(GetEngineInterface());
    // The copy runs its own state; a failed start is recorded like any other.
    if (scriptText.GetLength() > 0) Kel_Lua::OpenNewLua();
}

Kel_Lua& Kel_Lua::operator=(const Kel_Lua& other) {
    if (this == &other) return *this;
    // The texts are copied first: if that throws, this channel is unchanged.
    Orv_String newError(other.errorText);
    Orv_String newScript(other.scriptText);
    Orv_String newTraceback(other.errorTraceback);

    CloseLuaState(luaState, luaGuard);
    tickSource.reset();

    Kel_FloatChannel::operator=(other);
    errorText = std::move(newError);
    scriptText = std::move(newScript);
    errorTraceback = std::move(newTraceback);
    errorShown = other.errorShown;
    windowPos = other.windowPos;
    queuedLoader = other.queuedLoader;
    arrayUnique = other.arrayUnique;

    tickSource = NewTickSource(GetEngineInterface());
    if (scriptText.GetLength() > 0) OpenNewLua();
    return *this;
}

Kel_Lua::~Kel_Lua() {
    tickSource.reset();  // first, then the Lua state
    CloseLuaState(luaState, luaGuard);
    if (EngineInterface* engine = GetEngineInterface()) engine->RemoveEventReceiver(this, 0);
}

void Kel_Lua::OneTimeInitialize() {
    if (EngineInterface* engine = GetEngineInterface()) engine->AddEventReceiver(this, 0);
}

void Kel_Lua::DoEvent(int event, uint64_t data) {
    // The loader is not looked up here: events reach it only once a script
    // has asked for it.
    if (event == 0 && queuedLoader) queuedLoader->HandleEvent(0, data);
}

void Kel_Lua::DoDependencyInit(Orv_List* list) {
    AddChannelGuidDepend(guids::QueuedLoaderType, list);
    AddChannelGuidDepend(guids::ArrayUniqueType, list);
}

Kel_DynamicLuaLoading* Kel_Lua::GetDynamicQueueedLoader() {
    if (queuedLoader) return queuedLoader;
    if (EngineInterface* engine = GetEngineInterface())
        queuedLoader = dynamic_cast<Kel_DynamicLuaLoading*>(engine->GetUniqueChannelOfType(guids::QueuedLoaderType, 0));
    return queuedLoader;
}

Kel_Array_Unique* Kel_Lua::GetArrayUnique() { return arrayUnique; }

float Kel_Lua::GetTickCount() {
    auto* tick = dynamic_cast<Kel_FloatChannel*>(tickSource.get());
    return tick ? tick->GetFloat() : 0.0f;
}

LuaWindowPos Kel_Lua::GetWindowSize() { return windowPos; }

void Kel_Lua::SetWindowSize(LuaWindowPos pos) { windowPos = pos; }
