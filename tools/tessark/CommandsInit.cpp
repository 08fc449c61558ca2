// tessark init: a folder to start from, with a scene, its script and the
// editor settings that point at the installed definitions.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tools/tessark/ArgReader.h"
#include "tools/tessark/Commands.h"
#include "tools/tessark/Host.h"

namespace tessark {

namespace {

const char* const kInitHelp =
    "Usage: tessark init DIR\n"
    "\n"
    "Writes a scene to start from into DIR (made when missing): scene.toml with\n"
    "a value channel and a script channel, the script main.lua, .luarc.json for\n"
    "the Lua language server and .luacheckrc for luacheck, both pointing at the\n"
    "script library's definitions installed with tessark. A file that is there\n"
    "already is never overwritten: then nothing is written.\n"
    "\n"
    "  tessark init my-scene && tessark run my-scene/scene.toml --frames 3\n"
    "\n"
    "Options:\n"
    "  --help, -h      show this text\n";

const char* const kScene =
    "# A scene to start from: see SCENES.md for everything a scene can hold.\n"
    "[[group]]\n"
    "pool = \"Main\"\n"
    "\n"
    "[[group.channel]]\n"
    "name = \"speed\"\n"
    "type = \"value\"\n"
    "value = 2.5\n"
    "\n"
    "# The script's value each frame; channel.GetChild(0) is speed.\n"
    "[[group.channel]]\n"
    "name = \"main\"\n"
    "type = \"lua\"\n"
    "script = \"main.lua\"\n"
    "children = [\"speed\"]\n";

const char* const kScript =
    "-- The value of the channel: its first child's value times the time in\n"
    "-- seconds. Try: tessark run scene.toml --frames 3\n"
    "function GetValue()\n"
    "    local speed = channel.GetChild(0)\n"
    "    if not speed then return 0 end\n"
    "    return speed:GetValue() * (k.GetTick() or 0) / 1000\n"
    "end\n"
    "\n"
    "-- Called when the channel is called in the graph (run --call main).\n"
    "function CallChannel()\n"
    "end\n";

// The installed luacheck configuration, run in this one's environment:
// what it sets is this configuration.
std::string LuacheckConfig(const std::string& share) {
    nlohmann::json path = share + "/luacheckrc";
    return "-- The script library's luacheck configuration, as installed with tessark.\n"
           "setfenv(assert(loadfile(" +
           path.dump() + ")), getfenv(1))()\n";
}

std::string LanguageServerConfig(const std::string& share) {
    nlohmann::ordered_json config;
    config["runtime.version"] = "Lua 5.1";
    config["workspace.library"] = nlohmann::json::array({share});
    return config.dump(2) + "\n";
}

}  // namespace

int CommandInit(const std::vector<std::string>& args) {
    ArgReader reader("init", args);
    std::string folder, value;
    while (!reader.Done() && !reader.Failed()) {
        if (reader.Flag("--help") || reader.Flag("-h")) {
            std::fputs(kInitHelp, stdout);
            return kExitOk;
        }
        if (!reader.Operand(&value)) break;
        if (!folder.empty()) reader.SetError("more than one folder: '" + folder + "' and '" + value + "'");
        folder = value;
    }
    if (reader.Failed()) return reader.Usage(reader.Error());
    if (folder.empty()) return reader.Usage("no folder given");

    namespace fs = std::filesystem;
    const std::string share = ShareFolder();
    const std::pair<const char*, std::string> files[] = {
        {"scene.toml", kScene},
        {"main.lua", kScript},
        {".luarc.json", LanguageServerConfig(share)},
        {".luacheckrc", LuacheckConfig(share)},
    };
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder)) {
        std::fprintf(stderr, "tessark init: cannot make the folder '%s': %s\n", folder.c_str(),
                     (error ? error.message() : std::string(std::strerror(ENOTDIR))).c_str());
        return kExitFailed;
    }
    for (const auto& [name, text] : files)
        if (fs::exists(fs::path(folder) / name, error) || error) {
            std::fprintf(stderr, "tessark init: '%s' is there already: nothing written\n",
                         (fs::path(folder) / name).c_str());
            return kExitFailed;
        }
    for (const auto& [name, text] : files) {
        const fs::path path = fs::path(folder) / name;
        std::ofstream out(path, std::ios::binary);
        out << text;
        out.close();
        if (!out) {
            std::fprintf(stderr, "tessark init: cannot write '%s': %s\n", path.c_str(), std::strerror(errno));
            return kExitFailed;
        }
    }
    std::printf("wrote %s/scene.toml and main.lua; the editor settings point at %s\n"
                "run it: tessark run %s/scene.toml --frames 3\n",
                folder.c_str(), share.c_str(), folder.c_str());
    return kExitOk;
}

}  // namespace tessark
