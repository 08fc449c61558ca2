// The scene behind the Lua module's scene objects: a scene built in a host
// of its own by the tool's scene reader, engine and plug-in, driven frame
// by frame on simulated time as `tessark run` drives it. It knows no Lua:
// every failure comes back as the text the tool shows for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/tessark/Host.h"
#include "tools/tessark/SceneLoader.h"

namespace tessark {

struct ModuleSceneOptions {
    long fps = 60;
    std::string plugins;   // the plug-in folder; empty: the module's own
};

// A channel's value as a scene object gives it.
struct ModuleValue {
    enum class Kind { None, Number, Text } kind = Kind::None;
    double number = 0;
    std::string text;
};

class ModuleScene {
public:
    // Builds a described scene and starts its scripts at tick 0; none with
    // the tool's message in `failure` when the scene cannot be built or a
    // script does not start.
    static std::unique_ptr<ModuleScene> Start(SceneDescription described, const ModuleSceneOptions& options,
                                              std::string* failure);
    ~ModuleScene();
    ModuleScene(const ModuleScene&) = delete;
    ModuleScene& operator=(const ModuleScene&) = delete;

    // Runs `frames` frames, each as `tessark run` does: the tick of the
    // frame, event 0, every script channel's value, the channels marked to
    // be called. False with the tool's message for the first value request
    // or call that failed (the frame is run to its end).
    bool Step(long frames, std::string* failure);
    // A value channel's number (a script channel's: what the last frame
    // got, 0 when its request failed, none before the first), a text
    // channel's text.
    bool Value(const std::string& name, ModuleValue* value, std::string* failure);
    bool SetValue(const std::string& name, double value, std::string* failure);
    // A script channel's error of the last frame (its value request or its
    // call, the first that failed) or of the last Call, at its file and
    // line; none when they succeeded.
    bool LastError(const std::string& name, std::optional<std::string>* error, std::string* failure);
    // Calls the channel once; a script channel's failure gives the tool's message.
    bool Call(const std::string& name, std::string* failure);
    long Frame() const { return frame_; }

private:
    struct ScriptState {
        std::optional<float> value;        // of the last value request (0 when it failed)
        std::optional<std::string> error;  // of the last frame or Call, when one failed
    };

    ModuleScene(SceneDescription described, const ModuleSceneOptions& options);
    // The scene position of a channel by "group/name" or unique "name", or
    // -1 with the reason in `failure`.
    int Find(const std::string& name, std::string* failure) const;
    Orv_Channel* Live(size_t position, std::string* failure);
    bool RequestValue(size_t position, std::string* failure);
    bool CallAt(size_t position, std::string* failure);
    std::string FailureOf(size_t position, const char* what);

    SceneDescription described_;
    ModuleSceneOptions options_;
    std::unique_ptr<Host> host_;
    BuiltScene scene_;
    std::vector<ScriptState> scripts_;   // per scene channel
    long frame_ = 0;
};

}  // namespace tessark
