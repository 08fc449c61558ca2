// tessark check: starts one script in a script channel of a one-channel
// scene and asks it for its value once, the way the script editor tests a
// script.
#include <cstdio>

#include "engine/TickClock.h"
#include "plugin/Kel_Lua.h"
#include "tools/tessark/ArgReader.h"
#include "tools/tessark/FileRead.h"
#include "tools/tessark/Commands.h"
#include "tools/tessark/Host.h"
#include "tools/tessark/QuotedString.h"
#include "tools/tessark/SceneLoader.h"

namespace tessark {

namespace {

const char* const kCheckHelp =
    "Usage: tessark check SCRIPT.lua [options]\n"
    "       tessark check - [options]\n"
    "\n"
    "Starts the script in the script channel of a scene of one channel (named\n"
    "after the script's file name) and asks it for its value once. Prints\n"
    "\"Result was <value>\" and exits 0, or prints the error at the script's\n"
    "file and line (\"my-script.lua:3: ...\") with the Lua traceback below it,\n"
    "and exits 1. The engine's messages go to stderr, as in 'tessark run'.\n"
    "The channel has no children, so a GetValue that needs them reports that\n"
    "as its error. With '-' the script is read from standard input (shown as\n"
    "'stdin'); paths it loads are then taken in the current folder.\n"
    "\n"
    "Options:\n"
    "  --time-limit SECONDS, --memory-limit MIB\n"
    "                  the script guards, as for 'tessark run'\n"
    "  --no-traceback  show the error without the Lua traceback\n"
    "  --plugins DIR   load the plug-ins from DIR\n"
    "  --help, -h      show this text\n";

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int CommandCheck(const std::vector<std::string>& args) {
    ArgReader reader("check", args);
    std::string scriptPath, plugins, value;
    ScriptShowing showing;
    GuardOptions guards;
    while (!reader.Done() && !reader.Failed()) {
        if (reader.Flag("--help") || reader.Flag("-h")) {
            std::fputs(kCheckHelp, stdout);
            return kExitOk;
        }
        if (reader.Flag("-")) {
            value = "-";
        } else if (reader.Option("--plugins", &plugins) || ReadShowingOption(reader, &showing) ||
                   ReadGuardOption(reader, &guards)) {
            continue;
        } else if (reader.Failed() || !reader.Operand(&value)) {
            break;
        }
        if (!scriptPath.empty()) reader.SetError("more than one script: '" + scriptPath + "' and '" + value + "'");
        scriptPath = value;
    }
    if (reader.Failed()) return reader.Usage(reader.Error());
    if (scriptPath.empty()) return reader.Usage("no script given");

    // The scene is written in the scene format itself, so the script file is
    // read and its mistakes reported as in any scene. The scene stands in
    // the script's place: paths the script loads are taken next to it.
    const bool fromInput = scriptPath == "-";
    std::string script;
    if (fromInput) {
        std::string reason;
        std::optional<std::string> text = ReadStandardInput(&reason);
        if (!text) {
            std::fprintf(stderr, "tessark check: cannot read standard input: %s\n", reason.c_str());
            return kExitUsage;
        }
        if (std::optional<std::string> mistake = ZeroByteMistake(*text, "standard input")) {
            std::fprintf(stderr, "tessark check: %s\n", mistake->c_str());
            return kExitUsage;
        }
        script = "source = " + QuotedString(*text, StringSyntax::Toml);
    }
    const std::string name = fromInput ? "stdin" : BaseName(scriptPath);
    if (!fromInput) script = "script = " + QuotedString(name, StringSyntax::Toml);
    const std::string text = "[[group]]\npool = \"check\"\n[[group.channel]]\ntype = \"lua\"\nname = " +
                             QuotedString(name, StringSyntax::Toml) + "\n" + script + "\n";
    SceneError error;
    std::optional<SceneDescription> described = ParseSceneText(text, fromInput ? name : scriptPath, &error);
    if (!described) {
        // Only the script can be wrong here.
        std::fprintf(stderr, "tessark check: %s\n", error.message.c_str());
        return kExitUsage;
    }
    if (fromInput) {
        // Its lines are the input's, not the generated scene's.
        ChannelDescription& channel = described->groups.at(0).channels.at(0);
        channel.scriptPath = name;
        channel.firstLine = 1;
    }
    ApplyGuards(guards);
    // As in a run: the value is asked for in frame 0, at tick 0.
    SetSimulatedTick(0);
    Host host;
    BuiltScene scene;
    if (int status = StartScene(host, plugins, *described, &scene, {}); status != kExitOk) return status;
    const SceneChannel& entry = scene.channels.at(0);
    auto* lua = static_cast<Kel_Lua*>(scene.Resolve(host.Engine(), entry));
    const bool ok = entry.started && lua->RunScriptValue();
    // The engine's messages, but not the start failure's, which the error
    // line below says at the script's position.
    host.TakeMessages(&entry.name, &entry.origin, entry.started ? nullptr : &entry.startError);
    const char* result = lua->GetError();
    const std::string shown = host.Positions().Rewrite(result ? result : "", &entry.name, &entry.origin);
    std::fprintf(ok ? stdout : stderr, "%s\n", shown.c_str());
    if (!ok) ShowTraceback(host, entry, lua, showing);
    // A script error shown on the way (a channel it called failed) fails the check too.
    return ok && !host.ScriptErrorShown() ? kExitOk : kExitFailed;
}

}  // namespace tessark
