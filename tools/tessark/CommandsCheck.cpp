// tessark check: starts one script in a script channel of a one-channel
// scene and asks it for its value once, the way the script editor tests a
// script.
#include <cstdio>

#include "plugin/Kel_Lua.h"
#include "tools/tessark/ArgReader.h"
#include "tools/tessark/Commands.h"
#include "tools/tessark/Host.h"
#include "tools/tessark/SceneLoader.h"

namespace tessark {

namespace {

const char* const kCheckHelp =
    "Usage: tessark check SCRIPT.lua [--plugins DIR]\n"
    "\n"
    "Starts the script in the script channel of a scene of one channel (named\n"
    "after the script's file name) and asks it for its value once. Prints\n"
    "\"Result was <value>\" and exits 0, or prints the error (with Lua's line\n"
    "number) and exits 1. The channel has no children, so a GetValue that needs\n"
    "them reports that as its error.\n"
    "\n"
    "Options:\n"
    "  --plugins DIR   load the plug-ins from DIR\n"
    "  --help          show this text\n";

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A TOML basic string holding the text.
std::string TomlString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

}  // namespace

int CommandCheck(const std::vector<std::string>& args) {
    ArgReader reader("check", args);
    std::string scriptPath, plugins, value;
    while (!reader.Done() && !reader.Failed()) {
        if (reader.Flag("--help")) {
            std::fputs(kCheckHelp, stdout);
            return kExitOk;
        }
        if (reader.Option("--plugins", &plugins)) continue;
        if (reader.Failed() || !reader.Operand(&value)) break;
        if (!scriptPath.empty()) reader.SetError("more than one script: '" + scriptPath + "' and '" + value + "'");
        scriptPath = value;
    }
    if (reader.Failed()) return reader.Usage(reader.Error());
    if (scriptPath.empty()) return reader.Usage("no script given");

    // The scene is written in the scene format itself, so the script file is
    // read and its mistakes reported as in any scene. The scene stands in
    // the script's place: paths the script loads are taken next to it.
    const std::string name = BaseName(scriptPath);
    const std::string text = "[[group]]\npool = \"check\"\n[[group.channel]]\ntype = \"lua\"\nname = " +
                             TomlString(name) + "\nscript = " + TomlString(name) + "\n";
    SceneError error;
    std::optional<SceneDescription> described = ParseSceneText(text, scriptPath, &error);
    if (!described) {
        // Only the script file can be wrong here.
        std::fprintf(stderr, "tessark check: %s\n", error.message.c_str());
        return kExitUsage;
    }
    Host host;
    BuiltScene scene;
    if (int status = StartScene(host, plugins, *described, &scene); status != kExitOk) return status;
    auto* script = static_cast<Kel_Lua*>(scene.Resolve(host.Engine(), scene.channels.at(0)));
    const bool ok = scene.channels[0].started && script->RunScriptValue();
    const char* result = script->GetError();
    std::fprintf(ok ? stdout : stderr, "%s\n", result ? result : "");
    return ok ? kExitOk : kExitFailed;
}

}  // namespace tessark
