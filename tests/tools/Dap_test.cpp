// tessark dap, driven as an editor drives it: through the protocol only,
// on the tool's stdin and stdout. The scene (tests/tools/dap) is copied to a
// temporary folder, where the tests change its files.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// What a script's `jit and jit.status()` gives with the compiler on and off.
#if __has_include(<luajit.h>)
#define LUA_JIT_STATUS_ON "true"
#define LUA_JIT_STATUS_OFF "false"
#else
#define LUA_JIT_STATUS_ON "nil"
#define LUA_JIT_STATUS_OFF "nil"
#endif

// Long enough that only a hang reaches it: a hundred times what the slowest
// answer takes under valgrind on two busy cores (the tool's start, some 3 s).
constexpr int kWaitMs = 300000;
// How many times a look at a running scene is tried (a look and 10 ms each)
// before what it waits for counts as never coming: as long.
constexpr int kLooks = 30000;

class DapClient {
public:
    // On the tool's stdin and stdout; or, with a port, on one connection to
    // 127.0.0.1 (the tool says on stderr when it listens).
    explicit DapClient(int port = 0) {
        if (port > 0) {
            Listen(port);
            return;
        }
        int toTool[2];
        int fromTool[2];
        if (pipe(toTool) != 0 || pipe(fromTool) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toTool[0], STDIN_FILENO);
            dup2(fromTool[1], STDOUT_FILENO);
            close(toTool[1]);
            close(fromTool[0]);
            execl(TESSARK_TOOL, TESSARK_TOOL, "dap", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toTool[0]);
        close(fromTool[1]);
        in_ = toTool[1];
        out_ = fromTool[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~DapClient() {
        if (in_ >= 0) close(in_);
        if (out_ == in_) out_ = -1;
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    void Raw(const std::string& bytes) { ASSERT_EQ(write(in_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void Frame(const std::string& body) { Raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body); }
    long Send(const std::string& command, Json arguments = Json::object()) {
        const long seq = seq_++;
        Frame(Json{{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}}.dump());
        return seq;
    }

    // The next message, or null when none came (the tool ended or hung).
    Json Next() {
        for (;;) {
            const size_t header = buffer_.find("\r\n\r\n");
            if (header != std::string::npos) {
                const size_t length = std::stoul(buffer_.substr(buffer_.find(':') + 1, header));
                if (buffer_.size() >= header + 4 + length) {
                    Json message = Json::parse(buffer_.substr(header + 4, length));
                    buffer_.erase(0, header + 4 + length);
                    if (message["type"] == "event") events_.push_back(message);
                    return message;
                }
            }
            pollfd wait{out_, POLLIN, 0};
            if (poll(&wait, 1, kWaitMs) <= 0) return nullptr;
            char chunk[65536];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return nullptr;
            buffer_.append(chunk, size_t(n));
        }
    }
    // The response to request `seq` (events before it are kept).
    Json ResponseTo(long seq) {
        for (Json m = Next(); !m.is_null(); m = Next())
            if (m["type"] == "response" && m["request_seq"] == seq) return m;
        return nullptr;
    }
    Json Request(const std::string& command, Json arguments = Json::object()) {
        return ResponseTo(Send(command, std::move(arguments)));
    }
    // The next event of that name.
    Json Event(const std::string& name) {
        for (Json m = Next(); !m.is_null(); m = Next())
            if (m["type"] == "event" && m["event"] == name) return m;
        return nullptr;
    }
    // The events of that name so far.
    std::vector<Json> Events(const std::string& name) const {
        std::vector<Json> found;
        for (const Json& e : events_)
            if (e["event"] == name) found.push_back(e);
        return found;
    }
    // The "output" events so far, of a category, in one text.
    std::string Output(const std::string& category) const {
        std::string text;
        for (const Json& e : events_)
            if (e["event"] == "output" && e["body"]["category"] == category) text += e["body"]["output"].get<std::string>();
        return text;
    }
    int Wait() {
        int raw = 0;
        waitpid(pid_, &raw, 0);
        exited_ = true;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

private:
    void Listen(int port) {
        int said[2];
        if (pipe(said) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(said[1], STDERR_FILENO);
            close(said[0]);
            const std::string text = std::to_string(port);
            execl(TESSARK_TOOL, TESSARK_TOOL, "dap", "--port", text.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(said[1]);
        // Waits for the line that says it listens.
        std::string line;
        char c = 0;
        while (line.find('\n') == std::string::npos && read(said[0], &c, 1) == 1) line += c;
        close(said[0]);
        const int peer = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(peer);
            return;
        }
        in_ = out_ = peer;
        signal(SIGPIPE, SIG_IGN);
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    long seq_ = 1;
    bool exited_ = false;
    std::string buffer_;
    std::vector<Json> events_;
};

class Dap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.Path().empty());
        for (const char* file : {"scene.toml", "outer.lua", "inner.lua", "helper.lua"})
            fs::copy_file(fs::path(TESSARK_SOURCE_DIR) / "tests/tools/dap" / file, folder_.File(file));
    }
    std::string File(const char* name) const { return folder_.File(name); }

    // initialize and launch; the initialized event.
    void Launch(DapClient& dap, Json arguments) {
        const Json init = dap.Request("initialize", {{"adapterID", "tessark"}});
        ASSERT_TRUE(init["success"]);
        EXPECT_TRUE(init["body"]["supportsConditionalBreakpoints"]);
        EXPECT_TRUE(init["body"]["supportsLogPoints"]);
        const Json& filters = init["body"]["exceptionBreakpointFilters"];
        ASSERT_EQ(filters.size(), 2u) << filters.dump();
        EXPECT_EQ(filters[0]["filter"], "uncaught");
        EXPECT_EQ(filters[1]["filter"], "caught");
        arguments["scene"] = File("scene.toml");
        const Json launched = dap.Request("launch", arguments);
        ASSERT_TRUE(launched["success"]) << launched.dump();
        ASSERT_FALSE(dap.Event("initialized").is_null());
    }
    Json Breakpoints(DapClient& dap, const char* file, Json breakpoints) {
        const Json set = dap.Request("setBreakpoints", {{"source", {{"path", File(file)}}}, {"breakpoints", breakpoints}});
        EXPECT_TRUE(set["success"]) << set.dump();
        return set["body"]["breakpoints"];
    }
    // The stopped event after a request that lets the scripts go on.
    Json Go(DapClient& dap, const char* command) {
        EXPECT_TRUE(dap.Request(command, {{"threadId", 1}})["success"]);
        return dap.Event("stopped")["body"];
    }
    // The top frame's function, file name and line, as "name file:line".
    std::string Top(DapClient& dap, size_t frame = 0) {
        const Json stack = dap.Request("stackTrace", {{"threadId", 1}});
        const Json& frames = stack["body"]["stackFrames"];
        if (frames.size() <= frame) return "no frame " + std::to_string(frame) + ": " + stack.dump();
        const Json& f = frames[frame];
        return f["name"].get<std::string>() + " " + fs::path(f["source"]["path"].get<std::string>()).filename().string() +
               ":" + std::to_string(f["line"].get<int>());
    }
    Json Evaluate(DapClient& dap, const std::string& expression, bool inFrame = true) {
        Json arguments = {{"expression", expression}, {"context", "repl"}};
        if (inFrame) arguments["frameId"] = dap.Request("stackTrace", {{"threadId", 1}})["body"]["stackFrames"][0]["id"];
        return dap.Request("evaluate", arguments);
    }

    test_support::TempFolder folder_;
};

// One session through the main paths: breakpoints in the main chunk, in
// GetValue and in a required module, the stack, the variables, stepping
// (into a module and into another channel), conditions, logpoints, an
// error stop, a reload while stopped, and the end.
TEST_F(Dap, DebugsAScene) {
    DapClient dap;
    Launch(dap, {{"fps", 1000}, {"call", Json::array({"outer"})}, {"timeLimit", 30}});
    Json set = Breakpoints(dap, "outer.lua", {{{"line", 2}}, {{"line", 3}}, {{"line", 6}}});
    ASSERT_EQ(set.size(), 3u);
    EXPECT_TRUE(set[0]["verified"]);
    EXPECT_EQ(set[1]["line"], 4) << "a line without code moves to the next with code";
    EXPECT_EQ(set[2]["line"], 6);
    set = Breakpoints(dap, "helper.lua", {{{"line", 5}}});
    EXPECT_TRUE(set[0]["verified"]) << set.dump();
    ASSERT_TRUE(dap.Request("configurationDone")["success"]);

    // The main chunk, as the scene starts.
    Json stopped = dap.Event("stopped")["body"];
    EXPECT_EQ(stopped["reason"], "breakpoint");
    EXPECT_EQ(Top(dap), "main chunk outer.lua:2");
    Breakpoints(dap, "outer.lua", {{{"line", 6}}});

    // GetValue, with its locals: the channel object shown resolved.
    stopped = Go(dap, "continue");
    EXPECT_EQ(stopped["reason"], "breakpoint");
    EXPECT_EQ(Top(dap), "GetValue outer.lua:6");
    const Json scopes = dap.Request("scopes", {{"frameId", 1}})["body"]["scopes"];
    ASSERT_EQ(scopes.size(), 3u);
    const Json locals = dap.Request("variables", {{"variablesReference", scopes[0]["variablesReference"]}})["body"]["variables"];
    ASSERT_EQ(locals.size(), 1u) << locals.dump();
    EXPECT_EQ(locals[0]["name"], "speed");
    EXPECT_EQ(locals[0]["value"], "channel \"speed\" (Value, 2.5)");
    const Json fields = dap.Request("variables", {{"variablesReference", locals[0]["variablesReference"]}})["body"]["variables"];
    EXPECT_NE(fields.dump().find("{\"name\":\"value\",\"value\":\"2.5\""), std::string::npos) << fields.dump();
    const Json upvalues = dap.Request("variables", {{"variablesReference", scopes[1]["variablesReference"]}})["body"]["variables"];
    EXPECT_NE(upvalues.dump().find("\"name\":\"frames\""), std::string::npos) << upvalues.dump();
    const Json changed = dap.Request("setVariable", {{"variablesReference", scopes[1]["variablesReference"]},
                                                     {"name", "frames"}, {"value", "6 + 1"}});
    EXPECT_EQ(changed["body"]["value"], "7") << changed.dump();
    EXPECT_FALSE(dap.Request("setVariable", {{"variablesReference", scopes[0]["variablesReference"]},
                                             {"name", "nosuch"}, {"value", "1"}})["success"]);

    // The debug console: expressions and statements in the frame's scope.
    EXPECT_EQ(Evaluate(dap, "frames + 1")["body"]["result"], "8");
    EXPECT_TRUE(Evaluate(dap, "frames = 0")["success"]);
    EXPECT_EQ(Evaluate(dap, "speed:GetValue() * 2")["body"]["result"], "5");
    EXPECT_TRUE(Evaluate(dap, "frames = 10")["success"]);
    EXPECT_EQ(Evaluate(dap, "frames")["body"]["result"], "10") << "a statement sets the upvalue";
    EXPECT_TRUE(Evaluate(dap, "frames = 0")["success"]);
    // A table opens as asked, a page at a time: numbers first, then names.
    const Json table = Evaluate(dap, "{10, 20, 30, x = 'a', [true] = 1}");
    EXPECT_EQ(table["body"]["result"], "table (5 entries)");
    const Json page = dap.Request("variables", {{"variablesReference", table["body"]["variablesReference"]},
                                                {"start", 1}, {"count", 3}})["body"]["variables"];
    ASSERT_EQ(page.size(), 3u) << page.dump();
    EXPECT_EQ(page[0]["name"], "[2]");
    EXPECT_EQ(page[0]["value"], "20");
    EXPECT_EQ(page[1]["name"], "[3]");
    EXPECT_EQ(page[2]["name"], "x");
    EXPECT_EQ(page[2]["value"], "\"a\"");
    const Json failed = Evaluate(dap, "nosuch.field");
    EXPECT_FALSE(failed["success"]);
    EXPECT_NE(failed["message"].get<std::string>().find("attempt to index"), std::string::npos) << failed.dump();

    // Stepping: over, into the module, on to its breakpoint, out of it.
    Go(dap, "next");
    EXPECT_EQ(Top(dap), "GetValue outer.lua:7");
    EXPECT_EQ(Go(dap, "stepIn")["reason"], "step");
    EXPECT_EQ(Top(dap), "double helper.lua:4");
    EXPECT_EQ(Top(dap, 1), "GetValue outer.lua:7");
    EXPECT_EQ(Go(dap, "continue")["reason"], "breakpoint");
    EXPECT_EQ(Top(dap), "double helper.lua:5");
    EXPECT_EQ(Evaluate(dap, "result")["body"]["result"], "5");
    Go(dap, "stepOut");
    EXPECT_EQ(Top(dap), "GetValue outer.lua:8");
    // Into the channel that this one asks for its value, and back.
    Go(dap, "next");
    EXPECT_EQ(Top(dap), "GetValue outer.lua:9");
    Go(dap, "stepIn");
    EXPECT_EQ(Top(dap), "GetValue inner.lua:4");
    // Below it, the script that asked (through the method, a C frame).
    EXPECT_EQ(Top(dap, 2), "GetValue outer.lua:9");
    const Json asked = dap.Request("evaluate", {{"expression", "frames"}, {"frameId", 3}});
    EXPECT_EQ(asked["body"]["result"], "1") << asked.dump();
    Go(dap, "stepOut");
    EXPECT_EQ(Top(dap), "GetValue outer.lua:10");

    // A condition and a logpoint; the frames go on until the condition holds.
    Breakpoints(dap, "helper.lua", Json::array());
    set = Breakpoints(dap, "outer.lua", {{{"line", 10}, {"condition", "frames >= 3"}},
                                         {{"line", 9}, {"logMessage", "frame {frames} of {speed}"}, {"hitCondition", "% 2"}}});
    EXPECT_EQ(Go(dap, "continue")["reason"], "breakpoint");
    EXPECT_EQ(Evaluate(dap, "frames")["body"]["result"], "3");
    // The logpoint's second hit (frame 3) writes; its first (frame 2) does not.
    EXPECT_EQ(dap.Output("console"), "frame 3 of channel \"speed\" (Value, 2.5)\n");

    // A script error stops where it happened.
    Breakpoints(dap, "outer.lua", Json::array());
    ASSERT_TRUE(dap.Request("setExceptionBreakpoints", {{"filters", Json::array({"uncaught"})}})["success"]);
    stopped = Go(dap, "continue");
    EXPECT_EQ(stopped["reason"], "exception");
    EXPECT_NE(stopped["text"].get<std::string>().find("outer.lua:14: called after 3 frames"), std::string::npos)
        << stopped.dump();
    EXPECT_EQ(Top(dap, 1), "CallChannel outer.lua:14");

    // A reload while stopped: the changed script is set anew after the
    // frame, and its breakpoints are verified anew against its new lines:
    // moved to the next line with code, or unverified.
    ASSERT_TRUE(dap.Request("setExceptionBreakpoints", {{"filters", Json::array()}})["success"]);
    set = Breakpoints(dap, "inner.lua", {{{"line", 4}}, {{"line", 8}}});
    ASSERT_EQ(set.size(), 2u);
    EXPECT_TRUE(set[0]["verified"]);
    EXPECT_FALSE(set[1]["verified"]);
    {
        std::ofstream changed(File("inner.lua"), std::ios::trunc);
        changed << "local offset = 5\n\nfunction GetValue()\n\n  return offset\nend\n";
    }
    EXPECT_EQ(Go(dap, "continue")["reason"], "breakpoint");
    EXPECT_EQ(Top(dap), "GetValue inner.lua:5");
    EXPECT_EQ(Evaluate(dap, "offset")["body"]["result"], "5");
    const std::vector<Json> moved = dap.Events("breakpoint");
    ASSERT_EQ(moved.size(), 2u);
    for (size_t i = 0; i < moved.size(); ++i) {
        EXPECT_EQ(moved[i]["body"]["reason"], "changed");
        EXPECT_EQ(moved[i]["body"]["breakpoint"]["id"], set[i]["id"]);
    }
    EXPECT_EQ(moved[0]["body"]["breakpoint"]["line"], 5) << moved[0].dump();
    EXPECT_TRUE(moved[0]["body"]["breakpoint"]["verified"]);
    EXPECT_FALSE(moved[1]["body"]["breakpoint"]["verified"]) << moved[1].dump();
    EXPECT_EQ(moved[1]["body"]["breakpoint"]["message"], "no code at or after this line");
    // The tool's own messages come as output, handed on by a thread of their own.
    const char* const reloaded = "inner.lua changed: Main/inner runs it anew";
    for (int i = 0; i < 1000 && dap.Output("stderr").find(reloaded) == std::string::npos; ++i) dap.Request("threads");
    EXPECT_NE(dap.Output("stderr").find(reloaded), std::string::npos);

    // A clean end.
    const long disconnect = dap.Send("disconnect");
    EXPECT_FALSE(dap.Event("terminated").is_null());
    EXPECT_TRUE(dap.ResponseTo(disconnect)["success"]);
    dap.Wait();
}

// Input that is no proper request gets an error response, and the session
// goes on; so does code that fails or runs on.
TEST_F(Dap, AnswersBadInput) {
    DapClient dap;
    Json answer = dap.Request("flyToTheMoon");
    EXPECT_FALSE(answer["success"]);
    EXPECT_EQ(answer["message"], "unknown request 'flyToTheMoon'");

    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    const std::string good = R"({"seq":90,"type":"request","command":"threads"})";
    const std::vector<Case> cases = {
        {"malformed JSON", "Content-Length: 9\r\n\r\n{\"seq\": 1", "malformed JSON"},
        {"no request", "Content-Length: 2\r\n\r\n[]", "must be a JSON object"},
        {"a length too short", "Content-Length: 10\r\n\r\n" + good, "malformed JSON"},
        {"a length too long", "Content-Length: " + std::to_string(good.size() + 20) + "\r\n\r\n" + good, "runs past"},
        {"a length that is no number", "Content-Length: ten\r\n\r\n{}", "not a number"},
    };
    for (const Case& c : cases) {
        dap.Raw(c.bytes);
        // A request after it: the damaged frame's error response comes first.
        const long after = dap.Send("threads");
        const Json damaged = dap.Next();
        EXPECT_EQ(damaged["type"], "response") << c.what;
        EXPECT_FALSE(damaged["success"]) << c.what;
        EXPECT_NE(damaged.value("message", "").find(c.message), std::string::npos) << c.what << ": " << damaged.dump();
        EXPECT_TRUE(dap.ResponseTo(after)["success"]) << c.what;
    }

    answer = dap.Request("launch", {{"scene", File("nosuch.toml")}});
    EXPECT_FALSE(answer["success"]);
    EXPECT_NE(answer["message"].get<std::string>().find("nosuch.toml"), std::string::npos) << answer.dump();

    Launch(dap, {{"fps", 1000}, {"timeLimit", 0.5}});
    const Json outside = dap.Request("setBreakpoints", {{"source", {{"path", TESSARK_SOURCE_DIR "/README.md"}}},
                                                        {"breakpoints", {{{"line", 1}}}}})["body"]["breakpoints"];
    EXPECT_FALSE(outside[0]["verified"]);
    EXPECT_NE(outside[0]["message"].get<std::string>().find("no channel of the scene runs this file"), std::string::npos);
    // Kept (a script may load the file later), but let go here.
    dap.Request("setBreakpoints", {{"source", {{"path", TESSARK_SOURCE_DIR "/README.md"}}}, {"breakpoints", Json::array()}});
    answer = dap.Request("stackTrace", {{"threadId", 1}});
    EXPECT_FALSE(answer["success"]);
    ASSERT_TRUE(dap.Request("configurationDone")["success"]);

    // Not stopped: code runs in a channel's state, under the time limit.
    answer = Evaluate(dap, "@Main/inner offset", false);
    for (int i = 0; i < kLooks && !answer["success"]; ++i) {
        usleep(10000);  // the scene is being built
        answer = Evaluate(dap, "@Main/inner offset", false);
    }
    EXPECT_EQ(answer["body"]["result"], "nil") << "a local of the chunk is no global: " << answer.dump();
    EXPECT_EQ(Evaluate(dap, "@Main/inner GetValue() + 1", false)["body"]["result"], "2");
    answer = Evaluate(dap, "@inner error('no good')", false);
    EXPECT_FALSE(answer["success"]);
    EXPECT_NE(answer["message"].get<std::string>().find("no good"), std::string::npos);
    answer = Evaluate(dap, "while true do end", false);
    EXPECT_FALSE(answer["success"]);
    EXPECT_NE(answer["message"].get<std::string>().find("ran out of time"), std::string::npos) << answer.dump();
    EXPECT_EQ(Evaluate(dap, "@outer 1 + 1", false)["body"]["result"], "2") << "the state is usable after the stop";

    // LuaJIT: a state runs interpreted while breakpoints are set (its
    // compiler off), compiled again once they are cleared. Each look waits
    // for the frame that sets `compiled`.
    const char* const on = LUA_JIT_STATUS_ON;
    auto compiledAfterAFrame = [&](const char* wanted) {
        std::string seen;
        for (int i = 0; i < kLooks && seen != wanted; ++i) {
            Evaluate(dap, "@inner compiled = 'unset'", false);
            usleep(5000);
            seen = Evaluate(dap, "@inner compiled", false)["body"].value("result", "");
            if (seen == "\"unset\"") seen.clear();
        }
        return seen;
    };
    EXPECT_EQ(compiledAfterAFrame(on), on);
    Breakpoints(dap, "outer.lua", {{{"line", 14}}});  // CallChannel: never called here
    EXPECT_EQ(compiledAfterAFrame(LUA_JIT_STATUS_OFF), LUA_JIT_STATUS_OFF);
    Breakpoints(dap, "outer.lua", Json::array());
    EXPECT_EQ(compiledAfterAFrame(on), on);
    answer = Evaluate(dap, "@nosuch 1", false);
    EXPECT_FALSE(answer["success"]);
    answer = dap.Request("setExceptionBreakpoints", {{"filters", Json::array({"sometimes"})}});
    EXPECT_FALSE(answer["success"]);
    EXPECT_EQ(answer["message"], "unknown exception filter 'sometimes' (there are 'uncaught' and 'caught')");
    answer = dap.Request("setExceptionBreakpoints", {{"filterOptions", {{{"filterId", "uncaught"}}}}});
    EXPECT_TRUE(answer["success"]) << answer.dump();
    ASSERT_TRUE(dap.Request("setExceptionBreakpoints", {{"filters", Json::array()}})["success"]);

    // Code that runs on inside a stop: a condition (which fails, so the
    // breakpoint stops) and the debug console's; stopped by the limit,
    // and the stop goes on where it was.
    Breakpoints(dap, "inner.lua", {{{"line", 5}, {"condition", "(function() while true do end end)()"}}});
    const Json stopped = dap.Event("stopped")["body"];
    EXPECT_EQ(stopped["reason"], "breakpoint");
    EXPECT_NE(dap.Output("console").find("breakpoint condition failed: "), std::string::npos) << dap.Output("console");
    EXPECT_NE(dap.Output("console").find("the evaluation ran out of time"), std::string::npos);
    answer = Evaluate(dap, "while true do end");
    EXPECT_FALSE(answer["success"]);
    EXPECT_NE(answer["message"].get<std::string>().find("the evaluation ran out of time"), std::string::npos)
        << answer.dump();
    EXPECT_EQ(Top(dap), "GetValue inner.lua:5");
    EXPECT_EQ(Evaluate(dap, "offset + 1")["body"]["result"], "2");
    Breakpoints(dap, "inner.lua", Json::array());
    ASSERT_TRUE(dap.Request("continue", {{"threadId", 1}})["success"]);
    // What a script prints comes as output, not into the protocol.
    EXPECT_TRUE(Evaluate(dap, "print('from a script')", false)["success"]);
    for (int i = 0; i < 1000 && dap.Output("stdout").find("from a script\n") == std::string::npos; ++i)
        dap.Request("threads");
    EXPECT_NE(dap.Output("stdout").find("from a script\n"), std::string::npos);

    const long disconnect = dap.Send("disconnect");
    EXPECT_TRUE(dap.ResponseTo(disconnect)["success"]);
    dap.Wait();
}

// A pause reaches a script that runs on, inside its call; while stopped its
// time limit does not count, and it goes on when let go. The loop makes a
// closure each turn, which LuaJIT does not compile (a compiled loop is
// reached only when it leaves compiled code).
TEST_F(Dap, PausesAScriptThatRunsOn) {
    {
        std::ofstream scene(File("scene.toml"), std::ios::trunc);
        scene << "[[group]]\npool = \"Main\"\n\n[[group.channel]]\nname = \"spin\"\ntype = \"lua\"\n"
                 "source = '''\ngoing = true\nfunction GetValue()\n  local turns = 0\n  while going do\n"
                 "    local again = function() return 1 end\n    turns = turns + again()\n  end\n  return turns\nend\n'''\n";
    }
    DapClient dap;
    // A limit that the loop does not reach while the test waits on it.
    Launch(dap, {{"frames", 1}, {"timeLimit", 600}});
    ASSERT_TRUE(dap.Request("configurationDone")["success"]);
    // The call runs on until paused: the stop and the pause's answer come
    // (the stop first when the pause reached the running call).
    const long pause = dap.Send("pause", {{"threadId", 1}});
    bool answered = false;
    Json paused;
    while (!answered || paused.is_null()) {
        const Json m = dap.Next();
        if (m.is_null()) break;
        if (m["type"] == "response" && m["request_seq"] == pause) answered = m["success"];
        if (m["type"] == "event" && m["event"] == "stopped") paused = m;
    }
    EXPECT_TRUE(answered);
    ASSERT_FALSE(paused.is_null());
    EXPECT_EQ(paused["body"]["reason"], "pause");
    EXPECT_EQ(Top(dap).substr(0, 16), "GetValue scene.t") << Top(dap);
    // Stopped at once, before the loop's local may be there yet.
    const Json turns = Evaluate(dap, "turns == nil or turns >= 0");
    EXPECT_EQ(turns["body"]["result"], "true") << turns.dump();
    EXPECT_TRUE(Evaluate(dap, "going = false")["success"]);
    ASSERT_TRUE(dap.Request("continue", {{"threadId", 1}})["success"]);
    EXPECT_EQ(dap.Event("exited")["body"]["exitCode"], 0) << "GetValue returned its count";
    const long disconnect = dap.Send("disconnect");
    EXPECT_TRUE(dap.ResponseTo(disconnect)["success"]);
    dap.Wait();
}

// Errors that pcall catches stop where they are raised (also through a
// pcall that the main chunk kept), then the script goes on as pcall gives;
// the uncaught filter alone leaves them be. Under LuaJIT a coroutine still
// yields across pcall.
TEST_F(Dap, StopsAtCaughtErrors) {
    {
        std::ofstream scene(File("scene.toml"), std::ios::trunc);
        scene << "[[group]]\npool = \"Main\"\n\n[[group.channel]]\nname = \"caught\"\ntype = \"lua\"\nscript = \"caught.lua\"\n";
        std::ofstream script(File("caught.lua"), std::ios::trunc);
        script << "local protect = pcall\n"
                  "\n"
                  "function GetValue()\n"
                  "  local ok, message = protect(function(x)\n"
                  "    error(\"no good: \" .. x)\n"
                  "  end, 7)\n"
                  "  print(\"pcall gave\", ok, message)\n"
                  "  if jit then\n"
                  "    local co = coroutine.wrap(function() return pcall(function() coroutine.yield(\"yielded\") return \"back\" end) end)\n"
                  "    print(\"coroutine gave\", co())\n"
                  "    print(\"then\", co())\n"
                  "  end\n"
                  "  return 1\n"
                  "end\n";
    }
    DapClient dap;
    Launch(dap, {{"fps", 1000}, {"timeLimit", 30}});
    ASSERT_TRUE(dap.Request("setExceptionBreakpoints", {{"filters", Json::array({"caught"})}})["success"]);
    ASSERT_TRUE(dap.Request("configurationDone")["success"]);

    const Json stopped = dap.Event("stopped")["body"];
    EXPECT_EQ(stopped["reason"], "exception");
    const std::string text = stopped.value("text", "");
    EXPECT_NE(text.find("caught.lua:5: no good: 7"), std::string::npos) << stopped.dump();
    EXPECT_EQ(stopped.value("description", ""), "Script error caught by pcall: " + text);
    // Where it was raised: error, the function, pcall, GetValue.
    const std::string raised = Top(dap, 1);
    EXPECT_EQ(raised.substr(raised.rfind(' ') + 1), "caught.lua:5") << raised;
    EXPECT_EQ(Top(dap, 3), "GetValue caught.lua:4");
    EXPECT_EQ(dap.Request("evaluate", {{"expression", "x"}, {"frameId", 2}})["body"]["result"], "7");
    EXPECT_EQ(dap.Request("evaluate", {{"expression", "pcall == protect"}, {"frameId", 4}})["body"]["result"], "true");

    // Uncaught errors only: the state's own pcall is back, and the one that
    // the script kept stops no more.
    ASSERT_TRUE(dap.Request("setExceptionBreakpoints", {{"filters", Json::array({"uncaught"})}})["success"]);
    EXPECT_EQ(dap.Request("evaluate", {{"expression", "pcall == protect"}, {"frameId", 4}})["body"]["result"], "false");
    ASSERT_TRUE(dap.Request("continue", {{"threadId", 1}})["success"]);
    const std::string gave = "pcall gave\tfalse\t";
    auto count = [&dap, &gave] {
        const std::string out = dap.Output("stdout");
        size_t n = 0;
        for (size_t at = out.find(gave); at != std::string::npos; at = out.find(gave, at + 1)) ++n;
        return n;
    };
    for (int i = 0; i < 10000 && count() < 3; ++i) dap.Request("threads");
    EXPECT_GE(count(), 3u) << dap.Output("stdout");
    EXPECT_EQ(dap.Events("stopped").size(), 1u);
    const std::string out = dap.Output("stdout");
    EXPECT_NE(out.find(gave), std::string::npos);
    EXPECT_NE(out.find("no good: 7\n"), std::string::npos) << out;
#if __has_include(<luajit.h>)
    EXPECT_NE(out.find("coroutine gave\tyielded\nthen\ttrue\tback\n"), std::string::npos) << out;
#endif

    const long disconnect = dap.Send("disconnect");
    EXPECT_TRUE(dap.ResponseTo(disconnect)["success"]);
    dap.Wait();
}

// The same protocol on one connection to 127.0.0.1, for editors that attach.
TEST_F(Dap, ListensOnThisMachineOnly) {
    // A port that is free now: the system's choice for a socket let go.
    int port = 0;
    {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port = ntohs(address.sin_port);
        close(probe);
    }
    DapClient dap(port);
    Launch(dap, {{"frames", 2}});
    ASSERT_TRUE(dap.Request("configurationDone")["success"]);
    EXPECT_EQ(dap.Event("exited")["body"]["exitCode"], 0);
    const long disconnect = dap.Send("disconnect");
    EXPECT_TRUE(dap.ResponseTo(disconnect)["success"]);
    dap.Wait();
}

}  // namespace
