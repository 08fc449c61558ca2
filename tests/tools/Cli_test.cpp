// The command-line host as a program: its command lines, exit statuses,
// outputs, and the files it writes and reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

extern "C" {
#include <lua.h>
}
#if __has_include(<luajit.h>)
#include <luajit.h>
#endif

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What a run that must end is given before it counts as hung: the tool
// starts in over a second under valgrind, some 3 s on two busy cores, and a
// hang is all this catches, so it is a hundred times that.
const std::string kHangTimeout = "timeout 300";
// How long a wait for the tool's output goes on (in 10 ms looks): as long.
constexpr int kWaitLooks = 30000;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("tessark-cli-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    void Write(const std::string& name, const std::string& text) {
        fs::create_directories((folder_ / name).parent_path());
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }

    // Runs the tool in the test's folder; `env` is put before the command.
    Result Run(const std::vector<std::string>& args, const std::string& env = "") {
        std::string command = "cd " + ShellQuoted(folder_.string()) + " && " + env + " " + ShellQuoted(TESSARK_TOOL);
        for (const std::string& arg : args) command += " " + ShellQuoted(arg);
        command += " >" + ShellQuoted((folder_ / ".out").string()) + " 2>" + ShellQuoted((folder_ / ".err").string());
        const int raw = std::system(command.c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = ReadText(folder_ / ".out");
        r.err = ReadText(folder_ / ".err");
        return r;
    }

    fs::path folder_;
};

// A scene of one group "Main" with one script channel "s".
std::string ScriptScene(const std::string& source, const std::string& more = "") {
    return "[[group]]\npool = \"Main\"\n[[group.channel]]\nname = \"s\"\ntype = \"lua\"\nsource = '''\n" + source +
           "'''\n" + more;
}

struct UsageCase {
    std::vector<std::string> args;
    int status;
    std::string err;   // a line stderr holds
};

class CliUsage : public Cli, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsage, MistakesSayWhatIsWrongAndWhere) {
    Write("s.toml", ScriptScene("function GetValue() return 1 end"));
    Write("t.toml", ScriptScene("function GetValue() return 1 end"));
    Write("bad.toml", "[[group]]\npool = \"Main\"\n[[group.channel]]\nname = \"x\"\ntype = \"valu\"\n");
    fs::create_directories(folder_ / "empty");
    const UsageCase& c = GetParam();
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << "stderr:\n" << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsage,
    ::testing::Values(
        UsageCase{{}, 2, "Usage: tessark COMMAND [ARGS]"},
        UsageCase{{"frobnicate"}, 2, "tessark: unknown command 'frobnicate'\nTry 'tessark --help'."},
        UsageCase{{"run"}, 2, "tessark run: no scene given\nTry 'tessark run --help'."},
        UsageCase{{"run", "s.toml", "--frames", "x"}, 2, "tessark run: --frames: 'x' is not a number of frames"},
        UsageCase{{"run", "s.toml", "--frames=-1"}, 2, "tessark run: --frames: '-1' is not a number of frames"},
        UsageCase{{"run", "s.toml", "--frames"}, 2, "tessark run: --frames needs a value"},
        UsageCase{{"run", "s.toml", "--fast"}, 2, "tessark run: unknown option '--fast'"},
        UsageCase{{"run", "s.toml", "t.toml"}, 2, "tessark run: more than one scene: 's.toml' and 't.toml'"},
        UsageCase{{"run", "s.toml", "--call", "nobody"}, 2, "tessark run: --call: no channel 'nobody' in the scene"},
        UsageCase{{"run", "missing.toml"}, 2, "missing.toml: cannot read the scene: No such file or directory"},
        UsageCase{{"run", "bad.toml"}, 2,
                  "bad.toml:5:8: unknown channel type 'valu' (known: value, text, buffer, texture, lua, link)"},
        UsageCase{{"run", "s.toml", "--plugins", "empty"}, 2, "tessark: no \"Lua Script\" plug-in"},
        UsageCase{{"save", "s.toml"}, 2, "tessark save: no output file given (-o FILE)"},
        UsageCase{{"save", "s.toml", "-o", "x.grp", "--group", "Nope"}, 2,
                  "tessark save: --group: no group 'Nope' in the scene (it has Main)"},
        UsageCase{{"save", "s.toml", "-o", "nofolder/x.grp"}, 1,
                  "tessark save: cannot write 'nofolder/x.grp': No such file or directory"},
        UsageCase{{"save", "s.toml", "-o", "empty"}, 1, "tessark save: cannot write 'empty': Is a directory"},
        UsageCase{{"save", "bad.toml", "-o", "x.grp"}, 2, "bad.toml:5:8: unknown channel type 'valu'"},
        UsageCase{{"check"}, 2, "tessark check: no script given"},
        UsageCase{{"check", "missing.lua"}, 2, "tessark check: cannot read script file 'missing.lua'"},
        UsageCase{{"dump"}, 2, "tessark dump: no file given"},
        UsageCase{{"dump", "missing.grp"}, 2, "tessark dump: cannot read 'missing.grp': No such file or directory"},
        UsageCase{{"dump", "empty"}, 2, "tessark dump: cannot read 'empty': Is a directory"},
        UsageCase{{"check", "empty"}, 2, "tessark check: cannot read script file 'empty': Is a directory"},
        UsageCase{{"run", "empty"}, 2, "empty: cannot read the scene: Is a directory"},
        UsageCase{{"help", "frobnicate"}, 2, "tessark: unknown command 'frobnicate'"},
        UsageCase{{"--version", "extra"}, 2, "tessark --version: unexpected argument 'extra'"},
        UsageCase{{"--version", "--plugins"}, 2, "tessark --version: --plugins needs a value"},
        UsageCase{{"run", "s.toml", "--messages", "some"}, 2, "tessark run: --messages: 'some' is not all, errors or none"},
        UsageCase{{"run", "s.toml", "--plot", "chart.png"}, 2,
                  "tessark run: --plot: 'chart.png' does not end in .svg (the chart is an SVG file)"},
        UsageCase{{"run", "s.toml", "--plot", "nofolder/chart.svg"}, 1,
                  "tessark run: --plot: cannot write 'nofolder/chart.svg': No such file or directory"},
        UsageCase{{"run", "s.toml", "--plot", "empty", "--frames", "0"}, 2, "tessark run: --plot: 'empty' does not end in .svg"},
        UsageCase{{"run", "s.toml", "--plot-channels", "Main/s"}, 2,
                  "tessark run: --plot-channels: no --plot FILE.svg to draw them in"},
        UsageCase{{"run", "s.toml", "--plot", "p.svg", "--plot-channels", "Main/x"}, 2,
                  "tessark run: --plot-channels: no channel 'Main/x' in the scene"},
        UsageCase{{"init"}, 2, "tessark init: no folder given"},
        UsageCase{{"check", "x.lua", "--messages", "loud"}, 2, "tessark check: --messages: 'loud' is not all, errors or none"},
        UsageCase{{"run", "s.toml", "--time-limit", "soon"}, 2,
                  "tessark run: --time-limit: 'soon' is not a number of seconds (0 for none)"},
        UsageCase{{"check", "x.lua", "--memory-limit=-1"}, 2,
                  "tessark check: --memory-limit: '-1' is not a number of MiB (0 for none)"},
        UsageCase{{"run", "s.toml", "--load-limit", "much"}, 2,
                  "tessark run: --load-limit: 'much' is not a number of MiB (0 for none)"},
        UsageCase{{"run", "s.toml", "--fps", "0"}, 2,
                  "tessark run: --fps: '0' is not a number of frames per second (1 to 10000)"},
        UsageCase{{"run", "s.toml", "--format", "xml"}, 2, "tessark run: --format: 'xml' is not a format (table, csv or json)"},
        UsageCase{{"run", "s.toml", "--output", "nofolder/v.txt"}, 1,
                  "tessark run: cannot write 'nofolder/v.txt': No such file or directory"},
        UsageCase{{"dump", "s.toml"}, 2,
                  "tessark dump: 's.toml' is not a saved file: it starts with \"[[gr\", not with a channel group file's "
                  "\"CGRP\" or a project's \"TPRJ\""}));

// Every file the tool reads is a regular file of a bounded size: a device,
// a FIFO (which would block) or a huge file is refused with the reason, and
// so is a script whose bytes after a zero byte the channel would drop.
struct FileCase {
    std::vector<std::string> args;
    std::string err;
};

class CliFiles : public Cli, public ::testing::WithParamInterface<FileCase> {};

TEST_P(CliFiles, AreRegularAndBounded) {
    ASSERT_EQ(mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    Write("huge.bin", "");
    fs::resize_file(folder_ / "huge.bin", uint64_t(5) << 30);   // sparse: takes no room
    const char zeroScript[] = "x = 1\0function GetValue() return 1 end\n";
    Write("zero.lua", std::string(zeroScript, sizeof zeroScript - 1));
    for (const char* file : {"/dev/zero", "fifo", "huge.bin", "zero.lua"}) {
        Write(std::string("script-") + (file[0] == '/' ? "dev" : file) + ".toml",
              "[[group]]\npool = \"Main\"\n[[group.channel]]\nname = \"s\"\ntype = \"lua\"\nscript = \"" +
                  std::string(file) + "\"\n");
        Write(std::string("buffer-") + (file[0] == '/' ? "dev" : file) + ".toml",
              "[[group]]\npool = \"Main\"\n[[group.channel]]\nname = \"b\"\ntype = \"buffer\"\nfile = \"" +
                  std::string(file) + "\"\n");
    }
    const FileCase& c = GetParam();
    const Result r = Run(c.args, kHangTimeout);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFiles,
    ::testing::Values(
        FileCase{{"dump", "/dev/zero"}, "tessark dump: cannot read '/dev/zero': not a regular file"},
        FileCase{{"dump", "fifo"}, "tessark dump: cannot read 'fifo': not a regular file"},
        FileCase{{"dump", "huge.bin"}, "tessark dump: cannot read 'huge.bin': larger than 1 GiB"},
        FileCase{{"check", "/dev/zero"}, "tessark check: cannot read script file '/dev/zero': not a regular file"},
        FileCase{{"check", "zero.lua"}, "tessark check: script file 'zero.lua' has a zero byte at offset 5"},
        FileCase{{"run", "fifo"}, "fifo: cannot read the scene: not a regular file"},
        FileCase{{"run", "script-dev.toml"}, "script-dev.toml:6:10: cannot read script file '/dev/zero': not a regular file"},
        FileCase{{"run", "script-fifo.toml"}, "script-fifo.toml:6:10: cannot read script file 'fifo': not a regular file"},
        FileCase{{"run", "script-huge.bin.toml"},
                 "script-huge.bin.toml:6:10: cannot read script file 'huge.bin': larger than 64 MiB"},
        FileCase{{"run", "script-zero.lua.toml"},
                 "script-zero.lua.toml:6:10: script file 'zero.lua' has a zero byte at offset 5"},
        FileCase{{"run", "buffer-dev.toml"}, "buffer-dev.toml:6:8: cannot read file '/dev/zero': not a regular file"},
        FileCase{{"run", "buffer-fifo.toml"}, "buffer-fifo.toml:6:8: cannot read file 'fifo': not a regular file"},
        FileCase{{"run", "buffer-huge.bin.toml"},
                 "buffer-huge.bin.toml:6:8: cannot read file 'huge.bin': larger than 2147483647 bytes"}));

TEST_F(Cli, AZeroByteInASourceIsRefused) {
    Write("s.toml", "[[group]]\npool = \"Main\"\n[[group.channel]]\nname = \"s\"\ntype = \"lua\"\n"
                    "source = \"x = 1\\u0000function GetValue() return 1 end\"\n");
    const Result r = Run({"run", "s.toml"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "s.toml:6:10: the source has a zero byte at offset 5\n");
}

#if !defined(__SANITIZE_ADDRESS__)
// Memory that runs out in the tool ends in a message, not an abort. (The
// sanitizer's shadow memory does not fit under an address-space limit.)
// A script in the root folder is named as given, not with a doubled slash.
TEST_F(Cli, AScriptInTheRootIsNamedAsGiven) {
    const Result r = Run({"check", "/tessark-no-such-script.lua"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tessark check: cannot read script file '/tessark-no-such-script.lua': No such file or directory\n");
}

TEST_F(Cli, RunningOutOfMemoryEndsInAMessage) {
    Write("big.bin", "");
    fs::resize_file(folder_ / "big.bin", uint64_t(900) << 20);
    Write("s.toml", "[[group]]\npool = \"Main\"\n[[group.channel]]\nname = \"b\"\ntype = \"buffer\"\nfile = \"big.bin\"\n");
    const Result r = Run({"run", "s.toml"}, "ulimit -v 600000 &&");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tessark: out of memory\n");
}
#endif

TEST_F(Cli, VersionNamesThePluginAndTheLuaItRuns) {
    const Result r = Run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
#ifdef LUAJIT_VERSION
    const std::string lua = LUAJIT_VERSION " (the Lua 5.1 language)";
#else
    const std::string lua = LUA_RELEASE;
#endif
    EXPECT_NE(r.out.find("\nLua: " + lua + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nplug-in: \"Lua Script\", type 6514DI12-88DI-480V-I3V8-7730A0DA23D3, from "), std::string::npos)
        << r.out;
}

// The tool's help lists each command the tool dispatches, and each has its own.
TEST_F(Cli, EveryCommandHasHelp) {
    const Result help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Commands:"), std::string::npos);
    for (const char* command : {"run", "check", "save", "dump", "init"}) {
        const Result r = Run({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out.rfind(std::string("Usage: tessark ") + command, 0), 0u) << r.out;
        EXPECT_EQ(Run({command, "-h"}).out, r.out) << command;
        EXPECT_EQ(Run({"help", command}).out, r.out) << command;
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command << "\n" << help.out;
    }
    const Result version = Run({"--version", "--help"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("Usage: tessark --version", 0), 0u) << version.out;
}

struct FailureCase {
    const char* what;
    std::string source;
    int status;
    std::vector<std::string> err;   // lines stderr holds
};

class CliScriptFailures : public Cli, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliScriptFailures, AreShownAndSetTheStatus) {
    const FailureCase& c = GetParam();
    Write("s.toml", ScriptScene(c.source, "call = true\n"));
    const Result r = Run({"run", "s.toml", "--frames", "2"});
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    for (const std::string& line : c.err) EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << c.what << ":\n" << r.err;
    EXPECT_EQ(r.out, "frame    Main/s\n    1         0\n    2         0\n") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliScriptFailures,
    ::testing::Values(
        // The script's lines are shown at the scene's lines: its first line is line 7.
        FailureCase{"syntax error", "function GetValue(\n", 1,
                    {"general: cannot run configuration file: s.toml:8: <name> or '...' expected near '<eof>'"}},
        FailureCase{"error in the top-level code", "error('at start')\n", 1,
                    {"general: cannot run configuration file: s.toml:7: at start"}},
        FailureCase{"empty script", "", 1, {"tessark: Main/s: the script did not start: Error no script found"}},
        FailureCase{"error in CallChannel",
                    "function GetValue() return 0 end\nfunction CallChannel() error('boom') end\n", 1,
                    {"script error: Error in lua script: s.toml:8: boom", "script error: Our channel name: s",
                     "script error: Our GetChannelGroup()->GetPoolName: Main"}},
        // A group file that does not load is reported but is no script error.
        FailureCase{"group file that does not load",
                    "function GetValue() k.LoadChannelGroup('missing.grp', 'X') return 0 end\nfunction CallChannel() end\n", 0,
                    {"load error: Channel group failed to load: missing.grp"}},
        // A failing value request is reported once, however many frames fail.
        FailureCase{"error in GetValue", "function GetValue() error('quiet') end\nfunction CallChannel() end\n", 1,
                    {"tessark: Main/s: GetValue failed: s.toml:7: quiet"}},
        FailureCase{"no GetValue", "function CallChannel() end\n", 1,
                    {"tessark: Main/s: GetValue failed: Error GetValue function not found"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST_F(Cli, RunPrintsOneRowAFrameAndCallsWhatItIsAskedTo) {
    Write("s.toml",
          ScriptScene("calls = 0\nfunction GetValue() return calls end\nfunction CallChannel() calls = calls + 1 end\n") +
              "[[group.channel]]\nname = \"other\"\ntype = \"lua\"\nsource = 'function GetValue() return 0.25 end'\n");
    Result r = Run({"run", "s.toml", "--frames", "3", "--call", "Main/s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "frame    Main/s  Main/other\n"
              "    1         0        0.25\n"
              "    2         1        0.25\n"
              "    3         2        0.25\n");
    EXPECT_EQ(r.err, "");

    r = Run({"run", "s.toml", "--frames=2"});   // nothing calls s
    EXPECT_EQ(r.out, "frame    Main/s  Main/other\n    1         0        0.25\n    2         0        0.25\n");

    r = Run({"run", "s.toml", "--frames", "4", "--quiet"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");

    r = Run({"run", "s.toml", "--frames", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(Cli, ProfileCountsValueRequestsAndCallsPerScriptChannel) {
    Write("s.toml", ScriptScene("function GetValue() return 1 end\nfunction CallChannel() end\n", "call = true\n") +
                        "[[group.channel]]\nname = \"v\"\ntype = \"value\"\ncall = true\n");
    const Result r = Run({"run", "s.toml", "--frames", "5", "--quiet", "--profile"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string header, row, extra;
    std::getline(lines, header);
    std::getline(lines, row);
    EXPECT_FALSE(std::getline(lines, extra)) << "only script channels are profiled:\n" << r.out;
    EXPECT_EQ(header, "channel  value requests  request mean us  request max us  calls  call mean us  call max us");
    std::istringstream fields(row);
    std::string label, values, meanValue, maxValue, calls;
    fields >> label >> values >> meanValue >> maxValue >> calls;
    EXPECT_EQ(label, "Main/s");
    EXPECT_EQ(values, "5");
    EXPECT_EQ(calls, "5");
    EXPECT_LE(std::stod(meanValue), std::stod(maxValue));
}

// Time is simulated: frame n starts at tick n * 1000 / fps, the same on
// every run; --realtime paces the frames on the wall clock.
TEST_F(Cli, TicksAreSimulatedUnlessRealTimeIsAsked) {
    Write("s.toml", ScriptScene("function GetValue() return k.GetTick() end\n"));
    Result r = Run({"run", "s.toml", "--frames", "3"});
    EXPECT_EQ(r.out, "frame    Main/s\n    1  16.66667\n    2  33.33333\n    3        50\n");
    r = Run({"run", "s.toml", "--frames", "3", "--fps", "4", "--format", "csv"});
    EXPECT_EQ(r.out, "frame,Main/s\n1,250\n2,500\n3,750\n");

    r = Run({"run", "s.toml", "--frames", "3", "--fps", "20", "--realtime", "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<double> ticks;
    std::getline(lines, line);
    while (std::getline(lines, line)) ticks.push_back(std::stod(line.substr(line.find(',') + 1)));
    ASSERT_EQ(ticks.size(), 3u);
    // Frame 3 starts two frame times (50 ms each) after frame 1, or later.
    EXPECT_GE(ticks[2] - ticks[0], 99.0) << r.out;
}

struct FormatCase {
    std::string format;
    std::string out;
};

class CliFormats : public Cli, public ::testing::WithParamInterface<FormatCase> {};

// Labels that need quoting, names wider than their bytes' count would say,
// and a channel whose group is gone.
TEST_P(CliFormats, WriteTheValueTable) {
    Write("s.toml", "[[group]]\npool = \"Main\"\n"
                    "[[group.channel]]\nname = \"température\"\ntype = \"lua\"\nsource = 'function GetValue() return 1.5 end'\n"
                    "[[group.channel]]\nname = \"a,\\\"b\"\ntype = \"lua\"\nsource = 'function GetValue() return -2 end'\n"
                    "[[group]]\npool = \"Gone\"\n"
                    "[[group.channel]]\nname = \"x\"\ntype = \"lua\"\n"
                    "source = 'n = 0 function GetValue() n = n + 1 if n == 2 then k.RemoveChannelGroup(\"Gone\") end return n end'\n");
    const FormatCase& c = GetParam();
    Result r = Run({"run", "s.toml", "--frames", "2", "--format", c.format});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // The same into a file, with stdout left to the scripts.
    r = Run({"run", "s.toml", "--frames", "2", "--format", c.format, "--output", "values.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadText(folder_ / "values.txt"), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFormats,
    ::testing::Values(FormatCase{"table",
                                 "frame  Main/température  Main/a,\"b    Gone/x\n"
                                 "    1               1.5         -2         1\n"
                                 "    2               1.5         -2         2\n"},
                      FormatCase{"csv", "frame,Main/température,\"Main/a,\"\"b\",Gone/x\n1,1.5,-2,1\n2,1.5,-2,2\n"},
                      FormatCase{"json",
                                 "{\"frame\": 1, \"Main/température\": 1.5, \"Main/a,\\\"b\": -2, \"Gone/x\": 1}\n"
                                 "{\"frame\": 2, \"Main/température\": 1.5, \"Main/a,\\\"b\": -2, \"Gone/x\": 2}\n"}));

// Wide characters take two columns of a terminal, so the cells below them
// are padded by what they show, not by their bytes.
TEST_F(Cli, TableColumnsAlignUnderWideCharacters) {
    Write("s.toml", "[[group]]\npool = \"Main\"\n"
                    "[[group.channel]]\nname = \"速度\"\ntype = \"lua\"\nsource = 'function GetValue() return 1.5 end'\n"
                    "[[group.channel]]\nname = \"b\"\ntype = \"lua\"\nsource = 'function GetValue() return 2 end'\n");
    const Result r = Run({"run", "s.toml", "--profile"});
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 1), "frame  Main/速度    Main/b\n    1        1.5         2\n");
    // The profile's first column is as wide as its widest name shows.
    EXPECT_NE(r.out.find("\nchannel    value requests"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nMain/速度  1 "), std::string::npos) << r.out;
}

TEST_F(Cli, GoneChannelsAreEmptyInCsvAndNullInJson) {
    Write("s.toml", ScriptScene("n = 0\nfunction GetValue() n = n + 1 if n == 1 then k.RemoveChannelGroup('Main') end return n end\n"));
    EXPECT_EQ(Run({"run", "s.toml", "--frames", "2", "--format", "csv"}).out, "frame,Main/s\n1,1\n2,\n");
    EXPECT_EQ(Run({"run", "s.toml", "--frames", "2", "--format", "json"}).out,
              "{\"frame\": 1, \"Main/s\": 1}\n{\"frame\": 2, \"Main/s\": null}\n");
}

TEST_F(Cli, QuietLeavesStdoutToTheScripts) {
    Write("s.toml", ScriptScene("function GetValue() print('from the script') return 1 end\n"));
    const Result r = Run({"run", "s.toml", "--frames", "2", "--quiet"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "from the script\nfrom the script\n");
}

TEST_F(Cli, PlotDrawsALineAndALegendEntryPerScriptChannel) {
    Write("s.toml", ScriptScene("function GetValue() return k.GetTick() / 10 end\n") +
                        "[[group.channel]]\nname = \"<other> & more\"\ntype = \"lua\"\nsource = 'function GetValue() return -1 end'\n"
                        "[[group.channel]]\nname = \"v\"\ntype = \"value\"\n");
    const Result r = Run({"run", "s.toml", "--frames", "30", "--quiet", "--plot", "values.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = ReadText(folder_ / "values.svg");
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
    EXPECT_NE(svg.find("width=\"800\" height=\"400\""), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    size_t lines = 0;
    for (size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) ++lines;
    EXPECT_EQ(lines, 2u);
    EXPECT_NE(svg.find(">Main/s</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Main/&lt;other&gt; &amp; more</text>"), std::string::npos);
    EXPECT_NE(svg.find(">time (s) at 60 frames per second</text>"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder_ / "values.svg.partial"));
    if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
        const std::string command = "xmllint --noout " + ShellQuoted((folder_ / "values.svg").string());
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // An SVG renderer reads it whole.
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") == 0) {
        const std::string command = "rsvg-convert " + ShellQuoted((folder_ / "values.svg").string()) + " -o " +
                                    ShellQuoted((folder_ / "values.png").string()) + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(ReadText(folder_ / "values.png").substr(1, 3), "PNG");
    }
}

// --plot-channels picks the lines; the others have no legend entry.
TEST_F(Cli, PlotChannelsPicksWhatIsDrawn) {
    Write("s.toml", ScriptScene("function GetValue() return 1 end\n") +
                        "[[group.channel]]\nname = \"t\"\ntype = \"lua\"\nsource = 'function GetValue() return 2 end'\n"
                        "[[group.channel]]\nname = \"u\"\ntype = \"lua\"\nsource = 'function GetValue() return 3 end'\n"
                        "[[group.channel]]\nname = \"v\"\ntype = \"value\"\n");
    Result r = Run({"run", "s.toml", "--frames", "5", "--quiet", "--plot", "p.svg", "--plot-channels", "Main/u,s"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = ReadText(folder_ / "p.svg");
    EXPECT_NE(svg.find(">Main/s</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Main/u</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">Main/t</text>"), std::string::npos);
    r = Run({"run", "s.toml", "--plot", "p.svg", "--plot-channels", "v"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("tessark run: --plot-channels: 'v' is not a script channel"), std::string::npos) << r.err;
}

// --messages: every message of the engine, its errors only, or none; the
// tool's own reports of failed scripts stay.
TEST_F(Cli, MessagesCanBeFilteredOrMuted) {
    Write("s.toml", ScriptScene("function GetValue() k.LoadChannelGroup('missing.grp', 'X') return 1 end\n"
                                "function CallChannel() error('called') end\n",
                                "call = true\n") +
                        "[[group.channel]]\nname = \"bad\"\ntype = \"lua\"\nsource = 'x = = 1'\n"
                        "[[table]]\nname = \"T\"\ncolumns = [{ name = \"n\", type = \"number\" }]\nrows = [[1]]\n"
                        "[[group.channel]]\nname = \"reader\"\ntype = \"lua\"\n"
                        "source = 'function GetValue() local t = k.GetTable(\"T\") return t:GetColumn(\"n\"):GetContent(0) end'\n");
    const Result all = Run({"run", "s.toml", "--no-traceback"});
    EXPECT_NE(all.err.find("general: GetData\n"), std::string::npos) << all.err;
    EXPECT_NE(all.err.find("load error: Channel group failed to load: missing.grp\n"), std::string::npos) << all.err;
    EXPECT_NE(all.err.find("script error: Error in lua script: s.toml:8: called\n"), std::string::npos) << all.err;
    EXPECT_NE(all.err.find("general: cannot run configuration file: s.toml:14: unexpected symbol near '='\n"),
              std::string::npos)
        << all.err;

    const Result errors = Run({"run", "s.toml", "--no-traceback", "--messages", "errors"});
    EXPECT_EQ(errors.err.find("GetData"), std::string::npos) << errors.err;
    EXPECT_NE(errors.err.find("load error: Channel group failed to load: missing.grp\n"), std::string::npos);
    EXPECT_NE(errors.err.find("script error: Error in lua script: s.toml:8: called\n"), std::string::npos);
    EXPECT_NE(errors.err.find("general: cannot run configuration file: s.toml:14: unexpected symbol near '='\n"),
              std::string::npos);

    const Result none = Run({"run", "s.toml", "--no-traceback", "--messages=none"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, all.out);
    for (const char* output : {"general:", "load error:", "script error:"})
        EXPECT_EQ(none.err.find(output), std::string::npos) << output << "\n" << none.err;
    EXPECT_NE(none.err.find("tessark: Main/bad: the script did not start: s.toml:14: unexpected symbol near '='\n"),
              std::string::npos)
        << none.err;
    EXPECT_NE(none.err.find("tessark: Main/s: CallChannel failed: s.toml:8: called\n"), std::string::npos) << none.err;

    // check takes it too.
    Write("c.lua", "function GetValue() k.LoadChannelGroup('missing.grp', 'X') return 1 end\n");
    const Result checked = Run({"check", "c.lua", "--messages", "none"});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out, "Result was 1. (1)\n");
    EXPECT_EQ(checked.err, "");
}

// An error in a module is shown relative to the current folder, as the
// scripts' own are, though the module was found along an absolute path.
TEST_F(Cli, ErrorsInModulesAreShownRelativeToTheCurrentFolder) {
    Write("scene/helper.lua", "local M = {}\nfunction M.f()\n  error('in the module')\nend\nreturn M\n");
    Write("scene/s.toml", ScriptScene("local helper = require('helper')\nfunction GetValue() helper.f() return 1 end\n"));
    const Result r = Run({"run", "scene/s.toml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tessark: Main/s: GetValue failed: scene/helper.lua:3: in the module\n"
                         "[C]: in function 'error'\n"
                         "scene/helper.lua:3: in function 'f'\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find(folder_.string()), std::string::npos) << r.err;
}

// init writes a scene that runs, and editor settings that point at the
// definitions beside the tool; it overwrites nothing.
TEST_F(Cli, InitWritesAStarterThatRuns) {
    Result r = Run({"init", "new"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"run", "new/scene.toml", "--frames", "3", "--format", "csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frame,Main/main\n1,0.04166666\n2,0.08333333\n3,0.125\n");
    const nlohmann::json luarc = nlohmann::json::parse(ReadText(folder_ / "new/.luarc.json"));
    EXPECT_EQ(luarc["runtime.version"], "Lua 5.1");
    ASSERT_TRUE(luarc["workspace.library"].is_array() && luarc["workspace.library"].size() == 1) << luarc.dump();
    const std::string share = luarc["workspace.library"][0];
    EXPECT_TRUE(fs::exists(fs::path(share) / "library.lua")) << share;
    EXPECT_NE(ReadText(folder_ / "new/.luacheckrc").find("loadfile(\"" + share + "/luacheckrc\")"), std::string::npos);
    EXPECT_TRUE(fs::exists(fs::path(share) / "luacheckrc")) << share;
    if (std::system("command -v luacheck >/dev/null 2>&1") == 0) {
        Write("new/typo.lua", "function GetValue() return channel.GetChlid(0) end\n");
        const std::string command = "cd " + ShellQuoted((folder_ / "new").string()) + " && luacheck --no-color ";
        EXPECT_EQ(std::system((command + "main.lua >/dev/null").c_str()), 0);
        EXPECT_NE(std::system((command + "typo.lua >/dev/null").c_str()), 0);
    }
    // A second time it refuses, and writes nothing.
    fs::remove(folder_ / "new/main.lua");
    r = Run({"init", "new"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tessark init: 'new/scene.toml' is there already: nothing written"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(folder_ / "new/main.lua"));
}


// A watched scene, run as a separate process while the test edits its files.
class CliWatch : public Cli {
protected:
    void Start(const std::vector<std::string>& args) {
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            if (chdir(folder_.c_str()) != 0) _exit(127);
            if (!std::freopen(".out", "w", stdout) || !std::freopen(".err", "w", stderr)) _exit(127);
            std::vector<char*> argv = {const_cast<char*>(TESSARK_TOOL), const_cast<char*>("run")};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(TESSARK_TOOL, argv.data());
            _exit(127);
        }
    }

    // Waits (up to kWaitLooks looks) until stdout (or another output) holds
    // the text after `from`; where it ends, or npos.
    size_t WaitFor(const std::string& text, size_t from = 0, const char* output = ".out") {
        for (int i = 0; i < kWaitLooks; ++i) {
            const size_t at = ReadText(folder_ / output).find(text, from);
            if (at != std::string::npos) return at + text.size();
            usleep(10000);
        }
        return std::string::npos;
    }

    // What the run wrote, for a failure's message: the end of stdout, stderr.
    std::string Outputs() {
        const std::string out = ReadText(folder_ / ".out");
        return "stdout ends:\n" + out.substr(out.size() > 400 ? out.size() - 400 : 0) + "\nstderr:\n" +
               ReadText(folder_ / ".err");
    }

    // Interrupts the run as Ctrl-C does; its exit status.
    int Interrupt() {
        kill(pid_, SIGINT);
        int raw = 0;
        waitpid(pid_, &raw, 0);
        pid_ = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        Cli::TearDown();
    }

    pid_t pid_ = -1;
};

TEST_F(CliWatch, ChangedScriptsAndScenesAreTakenWhileTheSceneRuns) {
    Write("a.lua", "function GetValue() return 1 end\n");
    const std::string scene = "[[group]]\npool = \"Main\"\n[[group.channel]]\nname = \"a\"\ntype = \"lua\"\nscript = \"a.lua\"\n"
                              "[[group.channel]]\nname = \"same\"\ntype = \"lua\"\nscript = \"a.lua\"\n";
    Write("s.toml", scene);
    Start({"s.toml", "--watch", "--fps", "50", "--format", "csv", "--profile", "--plot", "watch.svg"});
    size_t at = WaitFor(",1,1\n");
    ASSERT_NE(at, std::string::npos) << ReadText(folder_ / ".err");

    // Every channel that runs the script gets the new text.
    Write("a.lua", "function GetValue() return 2 end\n");
    at = WaitFor(",2,2\n", at);
    ASSERT_NE(at, std::string::npos) << ReadText(folder_ / ".err");

    // A half-written save fails to start and is shown; the run goes on, and
    // the finished save is taken.
    Write("a.lua", "function GetValue(\n");
    at = WaitFor(",0,0\n", at);
    ASSERT_NE(at, std::string::npos);
    Write("a.lua", "function GetValue() return 3 end\n");
    at = WaitFor(",3,3\n", at);
    ASSERT_NE(at, std::string::npos);

    // A changed scene is built again, with its new header.
    Write("s.toml", scene + "[[group.channel]]\nname = \"b\"\ntype = \"lua\"\nsource = 'function GetValue() return 7 end'\n");
    at = WaitFor("frame,Main/a,Main/same,Main/b\n", at);
    ASSERT_NE(at, std::string::npos);
    ASSERT_NE(WaitFor(",3,3,7\n", at), std::string::npos);
    // A scene that does not read leaves the running one as it is.
    Write("s.toml", "[[group]]\npool = ");
    ASSERT_NE(WaitFor("tessark: the scene stays as it was until the next change\n", 0, ".err"), std::string::npos);
    at = ReadText(folder_ / ".out").size();
    ASSERT_NE(WaitFor(",3,3,7\n", at), std::string::npos);

    // The plot is written as frames run (a few times a second), with every channel's line.
    for (int i = 0; i < kWaitLooks && ReadText(folder_ / "watch.svg").find(">Main/b</text>") == std::string::npos; ++i)
        usleep(10000);
    EXPECT_NE(ReadText(folder_ / "watch.svg").find(">Main/b</text>"), std::string::npos);

    // Ctrl-C ends the run cleanly, with the profile.
    Interrupt();
    const std::string out = ReadText(folder_ / ".out");
    EXPECT_NE(out.find("\nchannel    value requests  request mean us"), std::string::npos) << out;
    const std::string err = ReadText(folder_ / ".err");
    EXPECT_NE(err.find("tessark: a.lua changed: Main/a runs it anew\ntessark: a.lua changed: Main/same runs it anew\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("general: cannot run configuration file: a.lua:2: <name> or '...' expected near '<eof>'\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("tessark: s.toml changed: the scene is built again\n"), std::string::npos) << err;
    EXPECT_NE(err.find("s.toml:2:8: Error while parsing key-value pair: encountered end-of-file\n"), std::string::npos) << err;
}

// A file that a channel's state loaded (require, dofile) reloads the
// channels that loaded it, and no other; a script given as a source in the
// scene is among them.
TEST_F(CliWatch, ChangedModulesReloadTheChannelsThatLoadedThem) {
    Write("mod.lua", "return { v = 1 }\n");
    Write("data.lua", "return 10\n");
    Write("a.lua", "local m = require 'mod'\nfunction GetValue() return m.v end\n");
    Write("b.lua", "function GetValue() return dofile('data.lua') end\n");
    Write("s.toml", "[[group]]\npool = \"Main\"\n"
                    "[[group.channel]]\nname = \"a\"\ntype = \"lua\"\nscript = \"a.lua\"\n"
                    "[[group.channel]]\nname = \"b\"\ntype = \"lua\"\nscript = \"b.lua\"\n"
                    "[[group.channel]]\nname = \"src\"\ntype = \"lua\"\n"
                    "source = 'local m = require \"mod\" function GetValue() return m.v * 100 end'\n"
                    "[[group.channel]]\nname = \"plain\"\ntype = \"lua\"\nsource = 'function GetValue() return 5 end'\n");
    Start({"s.toml", "--watch", "--fps", "50", "--format", "csv"});
    size_t at = WaitFor(",1,10,100,5\n");
    ASSERT_NE(at, std::string::npos) << Outputs();
    Write("mod.lua", "return { v = 2 }\n");
    at = WaitFor(",2,10,200,5\n", at);
    ASSERT_NE(at, std::string::npos) << Outputs();
    // Read again on every request: a change reloads its channel all the same.
    Write("data.lua", "return 20\n");
    at = WaitFor(",2,20,200,5\n", at);
    ASSERT_NE(at, std::string::npos) << Outputs();
    // A module that breaks: the channels that load it fail to start; fixed, they start again.
    Write("mod.lua", "return { v = \n");
    at = WaitFor(",0,20,0,5\n", at);
    ASSERT_NE(at, std::string::npos) << Outputs();
    Write("mod.lua", "return { v = 3 }\n");
    at = WaitFor(",3,20,300,5\n", at);
    ASSERT_NE(at, std::string::npos) << Outputs();
    EXPECT_EQ(Interrupt(), 1);   // the broken module was a script error
    const std::string err = ReadText(folder_ / ".err");
    EXPECT_NE(err.find("tessark: mod.lua changed: Main/a runs its script anew\n"
                       "tessark: mod.lua changed: Main/src runs its script anew\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("tessark: data.lua changed: Main/b runs its script anew\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Main/plain runs"), std::string::npos) << err;
    EXPECT_EQ(err.find("data.lua changed: Main/a"), std::string::npos) << err;
}

// Ctrl-C in a run without --watch ends it as cleanly: the profile, the plot
// and the project are written for the frames that ran.
TEST_F(CliWatch, AnInterruptedRunWritesWhatItEndsWith) {
    Write("s.toml", ScriptScene("function GetValue() return k.GetTick() end\n"));
    Start({"s.toml", "--frames", "1000000000", "--realtime", "--fps", "100", "--profile", "--plot", "p.svg",
           "--save-project", "p.grp"});
    ASSERT_NE(WaitFor("\n    3  "), std::string::npos) << ReadText(folder_ / ".err");
    EXPECT_EQ(Interrupt(), 0);
    const std::string out = ReadText(folder_ / ".out");
    EXPECT_NE(out.find("\nchannel  value requests"), std::string::npos) << out;
    EXPECT_NE(ReadText(folder_ / "p.svg").find(">Main/s</text>"), std::string::npos);
    EXPECT_TRUE(fs::exists(folder_ / "p.grp"));
}

// On a terminal a watched run keeps a status line a script channel at the
// bottom (the region above it scrolls), given back at the end; CSV on a
// terminal, as the table into a file, has none.
TEST_F(Cli, AWatchedRunOnATerminalKeepsStatusLines) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no 'script' to give a terminal";
    Write("s.toml", ScriptScene("function GetValue() return 1 end\n") +
                        "[[group.channel]]\nname = \"bad\"\ntype = \"lua\"\nsource = 'function GetValue() error(\"no\") end'\n");
    const auto onTerminal = [&](const std::string& options) {
        const std::string command = "stty rows 24 cols 80; TERM=xterm " + ShellQuoted(TESSARK_TOOL) +
                                    " run s.toml --watch --frames 5 --fps 50 --no-traceback " + options + " 2>/dev/null";
        const std::string shell = "cd " + ShellQuoted(folder_.string()) + " && script -qec " + ShellQuoted(command) +
                                  " /dev/null >.out </dev/null";
        const int raw = std::system(shell.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);   // Main/bad failed
        return ReadText(folder_ / ".out");
    };
    const std::string table = onTerminal("");
    EXPECT_NE(table.find("\033[1;22r"), std::string::npos) << table;   // 24 rows less 2 status lines
    EXPECT_NE(table.find("Main/s  ok  (0 reloads)"), std::string::npos) << table;
    EXPECT_NE(table.find("Main/bad  s.toml:12: no  (0 reloads)"), std::string::npos) << table;
    EXPECT_NE(table.find("    5         1         0"), std::string::npos) << table;
    EXPECT_NE(table.find("\033[r"), std::string::npos) << table;
    const std::string csv = onTerminal("--format csv");
    EXPECT_NE(csv.find("5,1,0"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("\033["), std::string::npos) << csv;
}

TEST_F(Cli, ChannelsOfARemovedGroupShowAsGone) {

    Write("s.toml", ScriptScene("n = 0\nfunction GetValue() n = n + 1 if n == 2 then k.RemoveChannelGroup('Main') end return n end\n"));
    const Result r = Run({"run", "s.toml", "--frames", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frame    Main/s\n    1         1\n    2         2\n    3         -\n");
}

struct CheckCase {
    std::string source;
    int status;
    std::string out;
    std::string err;
};

class CliCheck : public Cli, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CliCheck, PrintsTheResultOrTheError) {
    const CheckCase& c = GetParam();
    Write("dir/script.lua", c.source);
    const Result r = Run({"check", "dir/script.lua"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliCheck,
    // The channel's own text, then the value in full.
    ::testing::Values(CheckCase{"function GetValue() return 0.5 end\n", 0, "Result was 0.5 (0.5)\n", ""},
                      CheckCase{"function GetValue() return 2 end\n", 0, "Result was 2. (2)\n", ""},
                      CheckCase{"function GetValue() return 0.05 end\n", 0, "Result was 5.e-002 (0.05)\n", ""},
                      CheckCase{"function GetValue() return 1 / 3 end\n", 0, "Result was 0.3333 (0.33333334)\n", ""},
                      CheckCase{"function GetValue() return 0/0 end\n", 0, "Result was nan (nan)\n", ""},
                      CheckCase{"function GetValue()\n  error('boom')\nend\n", 1, "",
                                "dir/script.lua:2: boom\n[C]: in function 'error'\n"
                                "dir/script.lua:2: in function <dir/script.lua:1>\n"},
                      CheckCase{"x = = 1\n", 1, "", "dir/script.lua:1: unexpected symbol near '='\n"},
                      // The engine's messages are shown too.
                      CheckCase{"function GetValue() k.LoadChannelGroup('missing.grp', 'X') return 1 end\n", 0,
                                "Result was 1. (1)\n", "load error: Channel group failed to load: missing.grp\n"},
                      CheckCase{"x = 1\n", 1, "", "Error GetValue function not found\n"},
                      // What GetValue gave instead of a number (asked once more: its print shows twice).
                      CheckCase{"function GetValue() return {} end\n", 1, "",
                                "GetValue did not return a value (it returned a table)\n"},
                      CheckCase{"function GetValue() print('asked') return 'abc', 1 end\n", 1, "asked\nasked\n",
                                "GetValue did not return a value (it returned a string: \"abc\")\n"},
                      CheckCase{"function GetValue() end\n", 1, "", "GetValue did not return a value (it returned nothing)\n"},
                      CheckCase{"function GetValue() return false end\n", 1, "",
                                "GetValue did not return a value (it returned a boolean: false)\n"},
                      // Asked again, it fails: nothing more is said.
                      CheckCase{"n = 0\nfunction GetValue() n = n + 1 assert(n == 1) return nil end\n", 1, "",
                                "GetValue did not return a value\n"},
                      CheckCase{"function GetValue() return nil end\n", 1, "",
                                "GetValue did not return a value (it returned nil)\n"}));

// Errors are shown at the script's file and line, relative to the current
// folder, whichever way the scene was named; channels of the same name in
// two groups keep their own files.
TEST_F(Cli, ErrorsPointAtTheScriptFiles) {
    Write("scenes/lib/a.lua", "function GetValue()\n  local t\n  return t.x\nend\n");
    Write("scenes/lib/b.lua", "function GetValue()\n  error('from b')\nend\n");
    Write("scenes/main.toml",
          "[[group]]\npool = \"One\"\n[[group.channel]]\nname = \"s\"\ntype = \"lua\"\nscript = \"lib/a.lua\"\n"
          "[[group]]\npool = \"Two\"\n[[group.channel]]\nname = \"s\"\ntype = \"lua\"\nscript = \"./lib/../lib/b.lua\"\n");
    const std::string expected =
        "tessark: One/s: GetValue failed: scenes/lib/a.lua:3: attempt to index local 't' (a nil value)\n"
        "tessark: Two/s: GetValue failed: scenes/lib/b.lua:2: from b\n";
    for (const std::string& scene : {std::string("scenes/main.toml"), (folder_ / "scenes/main.toml").string()}) {
        const Result r = Run({"run", scene, "--no-traceback"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, expected) << scene;
    }
}

// Below a shown error, the Lua traceback of the failing call, at the same
// positions; --no-traceback leaves it out.
TEST_F(Cli, ShownErrorsHaveTheirTracebackBelow) {
    Write("lib/deep.lua", "local function inner(t)\n  return t.x + 1\nend\nfunction GetValue()\n  return (inner(nil))\nend\n");
    Write("s.toml", "[[group]]\npool = \"Main\"\n[[group.channel]]\nname = \"s\"\ntype = \"lua\"\nscript = \"lib/deep.lua\"\n");
    const std::string error = "tessark: Main/s: GetValue failed: lib/deep.lua:2: attempt to index local 't' (a nil value)\n";
    Result r = Run({"run", "s.toml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error + "lib/deep.lua:2: in function 'inner'\nlib/deep.lua:5: in function <lib/deep.lua:4>\n");
    r = Run({"run", "s.toml", "--no-traceback"});
    EXPECT_EQ(r.err, error);
}

// --time-limit and --memory-limit set the guards of every script state:
// a runaway or greedy script is stopped, reported, and the run goes on.
struct GuardCase {
    const char* what;
    std::string env;
    std::vector<std::string> args;
    std::string script;
    std::string err;   // a line stderr holds
};

class CliGuards : public Cli, public ::testing::WithParamInterface<GuardCase> {};

// A refused allocation is shown at the line that asked for the memory where
// the guard can tell it: not under LuaJIT, whose compiled code may have asked.
std::string RefusedAt(const char* position) {
#ifdef LUAJIT_VERSION
    return "";
#else
    return position;
#endif
}

TEST_P(CliGuards, StopTheScriptAndReportIt) {
    const GuardCase& c = GetParam();
    Write("s.lua", c.script);
    Write("s.toml", "[[group]]\npool = \"Main\"\n[[group.channel]]\nname = \"s\"\ntype = \"lua\"\nscript = \"s.lua\"\ncall = true\n");
    // A guard that does not hold fails the case instead of hanging it.
    const Result r = Run(c.args, c.env + " " + kHangTimeout);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.err + "\n"), std::string::npos) << c.what << ":\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliGuards,
    ::testing::Values(
        GuardCase{"runaway GetValue", "", {"run", "s.toml", "--frames", "2", "--time-limit", "0.2", "--no-traceback"},
                  "function GetValue()\n  while true do end\nend\nfunction CallChannel() end\n",
                  "tessark: Main/s: GetValue failed: s.lua:2: time limit exceeded (0.2 s)"},
        GuardCase{"greedy CallChannel", "", {"run", "s.toml", "--memory-limit=8"},
                  "function GetValue() return 1 end\n"
                  "function CallChannel()\n  local t = {}\n  for i = 1, 1e9 do t[i] = { i } end\nend\n",
                  "script error: Error in lua script: " + RefusedAt("s.lua:4: ") + "not enough memory (memory limit 8 MiB)"},
        // Made of 1 KiB pieces, which take a small share of the time limit
        // under valgrind too.
        GuardCase{"greedy check", "", {"check", "s.lua", "--memory-limit=8"},
                  "function GetValue()\n  local s = string.rep(string.rep('x', 1024), 64 * 1024)\n  return #s\nend\n",
                  RefusedAt("s.lua:2: ") + "not enough memory (memory limit 8 MiB)"},
        GuardCase{"runaway check", "", {"check", "s.lua", "--time-limit", "0.2", "--no-traceback"},
                  "function GetValue()\n  while true do end\nend\n", "s.lua:2: time limit exceeded (0.2 s)"},
        // The stop comes again after the pcall: shown where the limit passed.
        GuardCase{"runaway that pcall caught", "", {"check", "s.lua", "--time-limit", "0.2", "--no-traceback"},
                  "function GetValue()\n  repeat local ok = pcall(function()\n    while true do end\n  end) until ok\nend\n",
                  "s.lua:3: time limit exceeded (0.2 s)"},
        // The limits the plug-in reads from the environment hold without the options.
        GuardCase{"limit from the environment", "TESSARK_LUA_TIME_LIMIT=0.3", {"check", "s.lua", "--no-traceback"},
                  "function GetValue()\n  while true do end\nend\n", "s.lua:2: time limit exceeded (0.3 s)"}),
    [](const ::testing::TestParamInfo<GuardCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// Lua runs __gc finalisers with hooks off when a state closes: one that
// loops ends the tool after the time limit, what it had printed out first.
TEST_F(Cli, ALoopingFinaliserEndsTheToolAfterItsOutput) {
    Write("s.lua",
          "local p = newproxy(true)\ngetmetatable(p).__gc = function() while true do end end\nkeep = p\n"
          "function GetValue() return 1 end\n");
    Write("s.toml", "[[group]]\npool = \"Main\"\n[[group.channel]]\nname = \"s\"\ntype = \"lua\"\nscript = \"s.lua\"\n");
    const std::string stopped =
        "tessark: closing the script states took longer than the time limit (0.3 s): a __gc finaliser does not end\n";
    // A bound that does not hold fails the case instead of hanging it.
    Result r = Run({"check", "s.lua", "--time-limit", "0.3"}, kHangTimeout);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Result was 1. (1)\n");
    EXPECT_EQ(r.err, stopped);
    r = Run({"run", "s.toml", "--time-limit", "0.3"}, kHangTimeout);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "frame    Main/s\n    1         1\n");
    EXPECT_EQ(r.err, stopped);
}

// A finaliser that loops while a value is asked for runs with hooks off:
// no stop reaches it, and the tool ends instead of hanging.
TEST_F(Cli, AFinaliserThatLoopsDuringARunEndsTheTool) {
    Write("s.lua",
          "function GetValue()\n  local p = newproxy(true)\n"
          "  getmetatable(p).__gc = function() while true do end end\n"
          "  p = nil\n  collectgarbage()\n  return 1\nend\n");
    Result r = Run({"check", "s.lua", "--time-limit", "0.2"}, kHangTimeout);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tessark: a script ran on long past its time limit (0.2 s) where no stop reaches it "
              "(a __gc finaliser that does not end, or one long library call)\n");
}

TEST_F(Cli, CheckReadsStandardInput) {
    // A redirection may stand before the command's name.
    Write("in.lua", "function GetValue()\n  error('piped')\nend\n");
    Result r = Run({"check", "-", "--no-traceback"}, "<in.lua");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "stdin:2: piped\n");
    Write("in.lua", "function GetValue() return 0.5 end\n");
    r = Run({"check", "-"}, "<in.lua");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Result was 0.5 (0.5)\n");
    r = Run({"check", "-"}, "printf 'x = 1\\000' |");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tessark check: standard input has a zero byte at offset 5\n");
}

TEST_F(Cli, CheckedScriptsLoadGroupFilesFromTheirOwnFolder) {
    Write("s.toml", "[[group]]\npool = \"Main\"\n[[group.channel]]\nname = \"v\"\ntype = \"value\"\npublic = true\n");
    fs::create_directories(folder_ / "dir");
    ASSERT_EQ(Run({"save", "s.toml", "-o", "dir/g.grp"}).status, 0);
    Write("dir/script.lua",
          "function GetValue() k.LoadChannelGroup('g.grp', 'L') return channel.GetPublicFromGroup('L', 'v') and 1 or 0 end\n");
    const Result r = Run({"check", "dir/script.lua"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Result was 1. (1)\n");
}

TEST_F(Cli, SavedGroupsDumpAsTreesAndLoadIntoScripts) {
    const std::string source = "function GetValue() return 3 end";
    Write("s.toml", "[[group]]\npool = \"Main\"\n[[group.channel]]\nname = \"s\"\ntype = \"lua\"\npublic = true\nsource = '" +
                        source + "'\n");
    Result r = Run({"save", "s.toml", "-o", "g.grp"});
    ASSERT_EQ(r.status, 0) << r.err;

    r = Run({"dump", "g.grp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n    LUSL 4  length 32\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n    LUSC 33  text \"" + source + "\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n    LUWS 16  window -1 -1 -1 -1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("stops"), std::string::npos) << r.out;

    // A script loads the saved group and reads its public script channel.
    Write("load.toml", ScriptScene("function GetValue()\n  k.LoadChannelGroup('g.grp', 'Loaded')\n"
                                   "  return channel.GetPublicFromGroup('Loaded', 's'):GetValue()\nend\n"));
    r = Run({"run", "load.toml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frame    Main/s\n    1         3\n");
}

TEST_F(Cli, RunSavesTheProjectAsTheScriptsLeftIt) {
    Write("level.toml", "[[group]]\npool = \"Level\"\n[[group.channel]]\nname = \"v\"\ntype = \"value\"\nvalue = 4\n");
    ASSERT_EQ(Run({"save", "level.toml", "-o", "level.grp"}).status, 0);
    Write("s.toml", ScriptScene("function GetValue() k.LoadChannelGroup('level.grp', 'Loaded', 2) return 1 end\n"));
    Result r = Run({"run", "s.toml", "--quiet", "--save-project", "after.prj"});
    ASSERT_EQ(r.status, 0) << r.err;

    // The group the script loaded is in the saved project.
    r = Run({"dump", "after.prj"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"Loaded\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"Main\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("stops"), std::string::npos) << r.out;

    r = Run({"run", "s.toml", "--quiet", "--save-project", "no/such/folder/after.prj"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tessark: cannot write the project to 'no/such/folder/after.prj'"), std::string::npos) << r.err;
}

TEST_F(Cli, QueuedLoadsShowTheirProgressOnATerminalOnly) {
    Write("level.toml", "[[group]]\npool = \"Level\"\n[[group.channel]]\nname = \"t\"\ntype = \"text\"\n"
                        "text = \"some text to make the file take a few frames\"\n");
    ASSERT_EQ(Run({"save", "level.toml", "-o", "level.grp"}).status, 0);
    Write("s.toml", ScriptScene("function GetValue() if not queued then k.LoadChannelGroupDQ('level.grp', 'Level') "
                                "queued = true end return 0 end\n",
                                "[loader]\nstep = 16\n"));
    Result r = Run({"run", "s.toml", "--frames", "4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no 'script' to give the tool a terminal";
    // Under a terminal stdout and stderr meet in one stream.
    const std::string inner = ShellQuoted(TESSARK_TOOL) + " run s.toml --frames 4 --quiet";
    const std::string command = "cd " + ShellQuoted(folder_.string()) + " && script -qec " + ShellQuoted(inner) +
                                " /dev/null > terminal.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string terminal = ReadText(folder_ / "terminal.txt");
    EXPECT_NE(terminal.find("\rloading "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("\r\033[K"), std::string::npos) << terminal;

    // A terminal that is "dumb" (an editor's pane) would show the codes as they are.
    const std::string dumb = "cd " + ShellQuoted(folder_.string()) + " && TERM=dumb script -qec " + ShellQuoted(inner) +
                             " /dev/null > dumb.txt 2>&1";
    ASSERT_EQ(std::system(dumb.c_str()), 0);
    EXPECT_EQ(ReadText(folder_ / "dumb.txt").find("loading"), std::string::npos) << ReadText(folder_ / "dumb.txt");
}

TEST_F(Cli, DumpShowsADamagedFileAsFarAsItIsWhole) {
    Write("s.toml", ScriptScene("function GetValue() return 3 end"));
    ASSERT_EQ(Run({"save", "s.toml", "-o", "g.grp"}).status, 0);
    const std::string whole = ReadText(folder_ / "g.grp");
    ASSERT_GT(whole.size(), 40u);

    struct Cut {
        std::string bytes;
        std::string first;   // the first line printed
        std::string stop;    // the last line printed
    };
    std::string hugeSize = whole.substr(0, 16);   // the "CGRP" block, then a header announcing 2^64 - 1 bytes
    hugeSize += "CHNL" + std::string(8, '\xff');
    // A block inside a channel that runs past the end of its channel's data.
    std::string innerSize = whole;
    const size_t data = innerSize.find("DATA"), script = innerSize.find("LUSC");
    ASSERT_NE(data, std::string::npos);
    ASSERT_NE(script, std::string::npos);
    uint64_t dataSize = 0;
    for (int i = 0; i < 8; ++i) dataSize |= uint64_t(uint8_t(innerSize[data + 4 + size_t(i)])) << (8 * i);
    innerSize.replace(script + 4, 8, std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8));   // 2^32 bytes
    const uint64_t innerLeft = data + 12 + dataSize - (script + 12);
    const std::vector<Cut> cuts = {
        {whole.substr(0, 5), "(the data stops at byte 0: 5 bytes there, too few for a block header)", ""},
        {whole.substr(0, 20), "CGRP 4  01 00 00 00", "(the data stops at byte 16: 4 bytes there, too few for a block header)"},
        {whole.substr(0, whole.size() - 1), "CGRP 4  01 00 00 00",
         "(the data stops at byte 16: block \"CHNL\" announces " + std::to_string(whole.size() - 28) + " bytes, " +
             std::to_string(whole.size() - 29) + " are there)"},
        {innerSize, "CGRP 4  01 00 00 00",
         "    (the data stops at byte " + std::to_string(script) + ": block \"LUSC\" announces 4294967296 bytes, " +
             std::to_string(innerLeft) + " are there)"},
        {hugeSize, "CGRP 4  01 00 00 00",
         "(the data stops at byte 16: block \"CHNL\" announces 18446744073709551615 bytes, 0 are there)"},
    };
    for (const Cut& cut : cuts) {
        Write("cut.grp", cut.bytes);
        const Result r = Run({"dump", "cut.grp"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), cut.first) << r.out;
        if (!cut.stop.empty()) {
            EXPECT_NE(r.out.find("\n" + cut.stop + "\n"), std::string::npos) << r.out;
        }
    }
}

// The Lua module makes an engine of its own: required by a script inside
// the tool, whose engine runs, it refuses to build a scene instead.
TEST_F(Cli, TheLuaModuleBuildsNoSceneInsideTheToolsEngine) {
    Write("s.lua", "function GetValue()\n  local tessark = require 'tessark'\n"
                   "  return tessark.scene({ group = { { pool = 'G' } } }) and 1\nend\n");
    const Result r = Run({"check", "s.lua", "--no-traceback"},
                         "LUA_CPATH=" + ShellQuoted(std::string(TESSARK_BINARY_DIR) + "/lib/lua/5.1/?.so;;"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tessark: a scene cannot be built while another engine runs in this process\n");
}

TEST_F(Cli, ScriptsRequireLuaAndCModulesThroughLuaPaths) {
    Write("scene/helper.lua", "return { answer = 21 }\n");
    Write("scene/s.toml", ScriptScene("local helper = require('helper')\nlocal c = require('testcmod')\n"
                                      "function GetValue() return c.twice(helper.answer) end\n"));
    const std::string env = "LUA_PATH=" + ShellQuoted((folder_ / "scene").string() + "/?.lua;;") +
                            " LUA_CPATH=" + ShellQuoted(std::string(TESSARK_TEST_CMODULE_DIR) + "/?.so;;");
    Result r = Run({"run", "scene/s.toml"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frame    Main/s\n    1        42\n");

    // Without the C path the C module is not found and the script does not start.
    r = Run({"run", "scene/s.toml"}, "LUA_PATH= LUA_CPATH=");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("module 'testcmod' not found"), std::string::npos) << r.err;
}

// Modules next to the scene come first, whatever the current folder; then
// LUA_PATH, or Lua's default without one.
TEST_F(Cli, RequireFindsModulesNextToTheSceneFirst) {
    Write("scene/helper.lua", "return { answer = 1 }\n");
    Write("scene/pkg/init.lua", "return { answer = 10 }\n");
    Write("elsewhere/helper.lua", "return { answer = 100 }\n");
    Write("elsewhere/other.lua", "return { answer = 1000 }\n");
    Write("scene/s.toml", ScriptScene("local a, b, c = require('helper'), require('pkg'), require('other')\n"
                                      "function GetValue() return a.answer + b.answer + c.answer end\n"));
    const std::string command = "cd " + ShellQuoted((folder_ / "elsewhere").string()) + " && LUA_PATH='./?.lua' " +
                          ShellQuoted(TESSARK_TOOL) + " run ../scene/s.toml";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char out[256] = {};
    const size_t n = std::fread(out, 1, sizeof out - 1, pipe);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(std::string(out, n), "frame    Main/s\n    1      1011\n");
}

}  // namespace
