// The scene of the Lua module, built and driven as the tool builds and
// runs scenes.
#include "tools/luamodule/ModuleScene.h"

#include <dlfcn.h>

#include <utility>

#include "engine/Engine.h"
#include "engine/TickClock.h"
#include "host/EngineInterface.h"
#include "host/KelFloatChannel.h"
#include "host/KelSiblingChannels.h"
#include "plugin/Kel_Lua.h"
#include "tools/tessark/HostedScene.h"

namespace tessark {

namespace {

// The module stands in <prefix>/lib/lua/5.1/, the plug-ins in
// <prefix>/lib/tessark/: in the build tree and in an installed tree alike.
std::string ModulePluginFolder() {
    // dladdr on a function of this module gives the path of the file it was loaded from. From
    // /p/lib/lua/5.1/m.so the folder is /p/lib/lua/5.1, and two steps up plus tessark is
    // /p/lib/tessark. A path without a slash counts from the current folder.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&ModulePluginFolder), &info) == 0 || !info.dli_fname) return "";
    const std::string module = info.dli_fname;
    const size_t slash = module.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : module.substr(0, slash);
    return folder + "/../../tessark";
}

// Asks the live channel for its type, not the description for its kind. The casts to Kel_Lua in
// RequestValue and CallAt rest on this check.
bool IsScript(Orv_Channel& channel) { return channel.GetChannelType().typeGuid == guids::LuaScriptType; }

}  // namespace

// Only stores its arguments; the host and the channels come in Start, which can report a failure.
ModuleScene::ModuleScene(SceneDescription described, const ModuleSceneOptions& options)
    : described_(std::move(described)), options_(options) {}

ModuleScene::~ModuleScene() = default;

// Gives a scene whose scripts have all started, or null with the reason in `failure`.
std::unique_ptr<ModuleScene> ModuleScene::Start(SceneDescription described, const ModuleSceneOptions& options,
                                                std::string* failure) {
    // The engine is one per process: a host's own (a script that requires
    // the module inside tessark) must not be replaced under its feet.
    if (globalEngine) {
        *failure = "tessark: a scene cannot be built while another engine runs in this process";
        return nullptr;
    }
    // Owned from here on, so each failure below also destroys the host. `described` is moved from:
    // use scene->described_ after this line.
    std::unique_ptr<ModuleScene> scene(new ModuleScene(std::move(described), options));
    scene->host_ = std::make_unique<Host>();
    Host& host = *scene->host_;
    // The scripts' top-level code runs at tick 0, as in a run.
    SetSimulatedTick(0);
    const std::string plugins = options.plugins.empty() ? ModulePluginFolder() : options.plugins;
    if (!StartHostedScene(host, plugins, scene->described_, &scene->scene_,
                          [&](const SceneChannel& started) { host.TakeMessages(&started.name, &started.origin); },
                          failure))
        return nullptr;
    // The callback above takes messages under the name of the channel just started; this takes
    // what is left, under no channel's name.
    host.TakeMessages();
    // StartHostedScene can succeed although a script did not start. The first such script, in
    // scene order, fails the whole scene.
    for (const SceneChannel& channel : scene->scene_.channels) {
        if (channel.kind != ChannelKind::Lua || channel.started) continue;
        *failure = StartFailureText(host, channel);
        if (const std::string traceback = StartTracebackText(host, channel); !traceback.empty())
            *failure += "\n" + traceback;
        return nullptr;
    }
    // One state per channel of any kind, so that a position in scene_.channels is also the
    // position in scripts_.
    scene->scripts_.resize(scene->scene_.channels.size());
    return scene;
}

// Gives a position valid for both scene_.channels and scripts_, or a negative number with
// `failure` set.
int ModuleScene::Find(const std::string& name, std::string* failure) const {
    std::string reason;
    const int at = FindSceneChannel(scene_.channels, name, &reason);
    if (at < 0) *failure = "tessark: " + reason;
    return at;
}

// Resolved anew at each use, since a channel can go away while the scene runs. A failure
// overwrites the text already in `failure`.
Orv_Channel* ModuleScene::Live(size_t position, std::string* failure) {
    Orv_Channel* channel = scene_.Resolve(host_->Engine(), scene_.channels[position]);
    if (!channel) *failure = "tessark: " + scene_.channels[position].label + ": the channel is gone (its group was removed)";
    return channel;
}

// For script channels only, right after a failed request or call, while the Lua channel still
// holds its error. The text returned has the traceback; the error kept for LastError does not.
std::string ModuleScene::FailureOf(size_t position, const char* what) {
    const SceneChannel& entry = scene_.channels[position];
    auto* lua = static_cast<Kel_Lua*>(scene_.Resolve(host_->Engine(), entry));
    std::string text = ScriptFailureText(*host_, entry, what, *lua);
    if (const std::string traceback = TracebackText(*host_, entry, *lua); !traceback.empty()) text += "\n" + traceback;
    // The first failure of the frame or call stands.
    if (!scripts_[position].error) {
        const char* error = lua->GetError();
        // The entry's own name and origin are passed so that a chunk name shared by two channels
        // still leads to this one's file.
        scripts_[position].error = host_->Positions().Rewrite(error ? error : "", &entry.name, &entry.origin);
    }
    return text;
}

// Script channels are asked through RunScriptValue, which says whether the
// request succeeded (GetFloat gives 0 either way); the value it stored is
// the float channel's own.
bool ModuleScene::RequestValue(size_t position, std::string* failure) {
    // Unlike in CallAt, a channel that is gone is no failure here, and its last value stays.
    const SceneChannel& entry = scene_.channels[position];
    Orv_Channel* channel = scene_.Resolve(host_->Engine(), entry);
    if (!channel || !IsScript(*channel)) return true;   // gone: nothing to ask
    auto* lua = static_cast<Kel_Lua*>(channel);
    const bool ok = lua->RunScriptValue();
    // Taken on success and failure alike, before anything else runs, so that the messages carry
    // this script's name.
    host_->TakeMessages(&entry.name, &entry.origin);
    if (!ok) {
        // As a host gets it: a failed request gives 0.
        scripts_[position].value = 0.0f;
        const std::string text = FailureOf(position, "GetValue failed");
        // The first text stands when several scripts fail in a frame; FailureOf has still kept
        // each script's own error.
        if (failure->empty()) *failure = text;
        return false;
    }
    // The qualified name reads the stored value from the base class and does not ask the script
    // again.
    scripts_[position].value = lua->Kel_FloatChannel::GetFloat();
    return true;
}

bool ModuleScene::CallAt(size_t position, std::string* failure) {
    const SceneChannel& entry = scene_.channels[position];
    Orv_Channel* channel = Live(position, failure);
    if (!channel) return false;
    if (!IsScript(*channel)) {
        // CallChannel's outcome is not looked at for other kinds of channel, so such a call counts
        // as done.
        channel->CallChannel();
        host_->TakeMessages();
        return true;
    }
    const bool ok = static_cast<Kel_Lua*>(channel)->RunScriptCall();
    host_->TakeMessages(&entry.name, &entry.origin);
    if (!ok) {
        const std::string text = FailureOf(position, "CallChannel failed");
        if (failure->empty()) *failure = text;
        return false;
    }
    return true;
}

// In each frame the event comes first, then the values of all scripts, then the calls. A failure
// lets the rest of its frame run, but no further frame starts. With `frames` at 0 nothing runs and
// the result is true.
bool ModuleScene::Step(long frames, std::string* failure) {
    failure->clear();
    const double frameMs = 1000.0 / double(options_.fps);
    for (long i = 0; i < frames; ++i) {
        ++frame_;
        for (ScriptState& script : scripts_) script.error.reset();
        // Computed from the frame number, not summed up, so rounding does not build up over a long
        // run: at 60 fps frame 3 is at 50 ms.
        SetSimulatedTick(double(frame_) * frameMs);
        host_->Engine().DeliverFrameEvent(uint64_t(frame_));
        host_->TakeMessages();
        bool ok = true;
        // The request stands left of && so that it is made even after an earlier script failed.
        for (size_t c = 0; c < scene_.channels.size(); ++c)
            if (scene_.channels[c].kind == ChannelKind::Lua) ok = RequestValue(c, failure) && ok;
        for (size_t c = 0; c < scene_.channels.size(); ++c)
            if (scene_.channels[c].callEachFrame) {
                // CallAt overwrites the text when a channel is gone, so once a failure stands,
                // later ones go to this string and are dropped.
                std::string gone;
                ok = CallAt(c, failure->empty() ? failure : &gone) && ok;
            }
        if (!ok) return false;
    }
    return true;
}

// Reading a script's value does not run it: the result is what the latest request left, or None
// before the first one.
bool ModuleScene::Value(const std::string& name, ModuleValue* value, std::string* failure) {
    const int at = Find(name, failure);
    if (at < 0) return false;
    Orv_Channel* channel = Live(size_t(at), failure);
    if (!channel) return false;
    const SceneChannel& entry = scene_.channels[size_t(at)];
    // Must come before the family checks: Kel_Lua is a Kel_FloatChannel too, and GetFloat below
    // could run the script.
    if (IsScript(*channel)) {
        const std::optional<float>& last = scripts_[size_t(at)].value;
        value->kind = last ? ModuleValue::Kind::Number : ModuleValue::Kind::None;
        value->number = last.value_or(0.0f);
        return true;
    }
    const GUID family = channel->GetChannelType().familyGuid;
    if (family == guids::ValueFamily) {
        value->kind = ModuleValue::Kind::Number;
        value->number = static_cast<Kel_FloatChannel*>(channel)->GetFloat();
        return true;
    }
    if (family == guids::TextFamily) {
        const char* text = static_cast<Kel_TextChannel*>(channel)->GetTextNarrow();
        value->kind = ModuleValue::Kind::Text;
        value->text = text ? text : "";
        return true;
    }
    *failure = "tessark: " + entry.label + " is a " + KindName(entry.kind) + " channel: it has no value";
    return false;
}

// Scripts are refused although they derive from the float channel, as their value comes from their
// own code. The number is narrowed to float.
bool ModuleScene::SetValue(const std::string& name, double value, std::string* failure) {
    const int at = Find(name, failure);
    if (at < 0) return false;
    Orv_Channel* channel = Live(size_t(at), failure);
    if (!channel) return false;
    if (IsScript(*channel) || channel->GetChannelType().familyGuid != guids::ValueFamily) {
        *failure = "tessark: " + scene_.channels[size_t(at)].label + " is a " + KindName(scene_.channels[size_t(at)].kind) +
                   " channel, not a value channel";
        return false;
    }
    static_cast<Kel_FloatChannel*>(channel)->SetFloat(float(value));
    return true;
}

// Goes by the described kind and does not resolve the channel, so the error can still be read once
// the channel is gone. An empty `error` with a true result means that nothing failed since the
// last reset.
bool ModuleScene::LastError(const std::string& name, std::optional<std::string>* error, std::string* failure) {
    const int at = Find(name, failure);
    if (at < 0) return false;
    if (scene_.channels[size_t(at)].kind != ChannelKind::Lua) {
        *failure = "tessark: " + scene_.channels[size_t(at)].label + " is not a script channel";
        return false;
    }
    *error = scripts_[size_t(at)].error;
    return true;
}

// Runs at the current tick without starting a frame.
bool ModuleScene::Call(const std::string& name, std::string* failure) {
    const int at = Find(name, failure);
    if (at < 0) return false;
    // CallAt keeps a script failure's text only if `failure` is empty, so an old text would hide
    // the new one.
    failure->clear();
    scripts_[size_t(at)].error.reset();
    return CallAt(size_t(at), failure);
}

}  // namespace tessark
