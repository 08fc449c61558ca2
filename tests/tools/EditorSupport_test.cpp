// The editor support in share/tessark: the language server's definitions
// name exactly what the library registers in a running state, and the
// luacheck configuration passes the examples and catches misuse.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

namespace fs = std::filesystem;

const fs::path kShare = fs::path(TESSARK_SOURCE_DIR) / "share" / "tessark";

struct Output {
    int status = -1;
    std::string text;   // stdout and stderr
};

Output Shell(const std::string& command) {
    Output out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.text.append(chunk, n);
    const int raw = pclose(pipe);
    out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

class EditorSupport : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tessark-editor-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path Write(const std::string& name, const std::string& text) {
        std::ofstream(folder_ / name) << text;
        return folder_ / name;
    }

    fs::path folder_;
};

// "channel.GetChild", "Tessark.row:Delete": what the definitions file
// defines, its object kinds known by their `---@class` line; the class of
// each global table (`channel = {}`) into `globalClasses`.
std::set<std::string> DefinedNames(std::set<std::string>* scriptFunctions,
                                   std::map<std::string, std::string>* globalClasses) {
    std::ifstream in(kShare / "library.lua");
    std::map<std::string, std::string> kindOf;   // local variable -> class
    std::set<std::string> names;
    std::string line, lastClass;
    const std::regex classLine(R"(^---@class ([\w.]+)$)"), localLine(R"(^local (\w+) = \{\}$)"),
        globalLine(R"(^(\w+) = \{\}$)"), functionLine(R"(^function (\w+)([.:])(\w+)\()"),
        globalFunction(R"(^function (\w+)\()");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, classLine)) {
            lastClass = m[1];
        } else if (std::regex_search(line, m, localLine) && !lastClass.empty()) {
            kindOf[m[1]] = lastClass;
            lastClass.clear();
        } else if (std::regex_search(line, m, globalLine)) {
            (*globalClasses)[m[1]] = lastClass;
            lastClass.clear();
        } else if (std::regex_search(line, m, functionLine)) {
            const std::string owner = m[1];
            if (m[2] == ":") names.insert(kindOf.count(owner) ? kindOf[owner] + ":" + std::string(m[3]) : "?" + owner);
            else names.insert(owner + "." + std::string(m[3]));
        } else if (std::regex_search(line, m, globalFunction)) {
            scriptFunctions->insert(m[1]);
        }
    }
    return names;
}

TEST_F(EditorSupport, DefinitionsNameExactlyWhatTheLibraryRegisters) {
    // The script runs in a script channel of tessark and lists the tables'
    // functions and the methods of the five object kinds' metatables. The
    // object kinds get their methods with their first objects, so it makes
    // one of each first, from the scene's group, public channel and array
    // table.
    const fs::path script = Write("names.lua", R"(
local listed = false
function GetValue()
  if listed then return 0 end
  listed = true
  channel.GetPublicFromGroup("Main", "v")
  channelGroup.GetGroup("Main")
  local tableObject = k.GetTable("T")
  tableObject:GetColumn("c")
  tableObject:GetRow(0)
  local names = {}
  for _, t in ipairs({ "channel", "channelGroup", "k" }) do
    for name in pairs(_G[t]) do names[#names + 1] = t .. "." .. name end
  end
  for _, kind in ipairs({ "Tessark.channel", "Tessark.channelGroup", "Tessark.table", "Tessark.column", "Tessark.row" }) do
    for name in pairs(debug.getregistry()[kind] or {}) do
      if not name:match("^__") then names[#names + 1] = kind .. ":" .. name end
    end
  end
  for _, name in ipairs(names) do print(name) end
  return #names
end
)");
    const fs::path scene = Write("names.toml",
                                 "[[group]]\npool = \"Main\"\n"
                                 "[[group.channel]]\nname = \"names\"\ntype = \"lua\"\nscript = \"names.lua\"\n"
                                 "[[group.channel]]\nname = \"v\"\ntype = \"value\"\npublic = true\n"
                                 "[[table]]\nname = \"T\"\ncolumns = [ { name = \"c\", type = \"number\" } ]\nrows = [ [1] ]\n");
    const Output run = Shell(std::string(TESSARK_TOOL) + " run " + scene.string() + " --frames 1 --quiet");
    ASSERT_EQ(run.status, 0) << run.text;
    std::set<std::string> registered;
    std::istringstream lines(run.text);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("Result was", 0) != 0) registered.insert(line);
    ASSERT_GT(registered.size(), 40u) << run.text;

    std::set<std::string> scriptFunctions;
    std::map<std::string, std::string> globalClasses;
    EXPECT_EQ(DefinedNames(&scriptFunctions, &globalClasses), registered);
    EXPECT_EQ(scriptFunctions, (std::set<std::string>{"CallChannel", "GetValue"}));
    // Each library table is a class of its own: the language server then
    // flags a field that is not defined (channel.GetChlid) instead of
    // taking it as a new one.
    EXPECT_EQ(globalClasses, (std::map<std::string, std::string>{{"channel", "Tessark.channelLibrary"},
                                                                  {"channelGroup", "Tessark.channelGroupLibrary"},
                                                                  {"k", "Tessark.k"}}));
}

TEST_F(EditorSupport, DefinitionsAndConfigurationAreLua) {
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    for (const char* file : {"library.lua", "luacheckrc"}) {
        const int status = luaL_loadfile(L, (kShare / file).c_str());
        EXPECT_EQ(status, 0) << file << ": " << lua_tostring(L, -1);
        lua_settop(L, 0);
    }
    lua_close(L);
}

Output Luacheck(const std::string& paths) {
    return Shell("luacheck --no-color --codes --config " + (kShare / "luacheckrc").string() + " " + paths);
}

TEST_F(EditorSupport, LuacheckPassesTheExamples) {
    ASSERT_EQ(Shell("command -v luacheck").status, 0) << "luacheck is missing: scripts/install-deps.sh installs lua-check";
    const Output checked = Luacheck((fs::path(TESSARK_SOURCE_DIR) / "examples").string());
    EXPECT_EQ(checked.status, 0) << checked.text;
    EXPECT_NE(checked.text.find("Total: 0 warnings / 0 errors"), std::string::npos) << checked.text;
}

TEST_F(EditorSupport, LuacheckCatchesMisuseOfTheLibrary) {
    ASSERT_EQ(Shell("command -v luacheck").status, 0) << "luacheck is missing: scripts/install-deps.sh installs lua-check";
    const fs::path script = Write("misuse.lua",
                                  "function GetValue()\n"
                                  "  k.GetTicks()\n"           // a misspelt library function
                                  "  channel = nil\n"          // the library's tables are read-only
                                  "  helper = 1\n"             // a global of its own
                                  "  if jit then jit.off() end\n"   // LuaJIT's table, read
                                  "  jit = nil\n"             // but not written
                                  "  return 0\n"
                                  "end\n"
                                  "function CallChannel() end\n");
    const Output checked = Luacheck(script.string());
    EXPECT_NE(checked.status, 0);
    for (const char* warning : {"misuse.lua:2:3: (W143) accessing undefined field 'GetTicks' of global 'k'\n",
                                "misuse.lua:3:3: (W121) setting read-only global variable 'channel'\n",
                                "misuse.lua:4:3: (W111) setting non-standard global variable 'helper'\n",
                                "misuse.lua:6:3: (W121) setting read-only global variable 'jit'\n"})
        EXPECT_NE(checked.text.find(warning), std::string::npos) << warning << "\n" << checked.text;
    EXPECT_NE(checked.text.find("4 warnings"), std::string::npos) << checked.text;
}

}  // namespace
