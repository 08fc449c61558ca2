// Rewriting Lua's chunk positions in what the tool shows into file
// positions: which chunks are known, how Lua cuts long names, and names
// that two channels share.
#include "tools/tessark/ScriptPositions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tessark::ChunkId;
using tessark::ScriptOrigin;
using tessark::ScriptPositions;

const std::string kLong(50, 'n');

struct RewriteCase {
    const char* what;
    std::string text;
    std::string shown;
};

class ScriptPositionsTest : public ::testing::TestWithParam<RewriteCase> {
protected:
    ScriptPositionsTest() {
        positions.Add("main", "scenes/main.lua", 1);
        positions.Add("inline", "scenes/scene.toml", 12);   // a source whose line 1 is the scene's line 12
        positions.Add(kLong, "long.lua", 1);
        positions.Add("twice", "a.lua", 1);
        positions.Add("twice", "b.lua", 1);
        positions.Add("=raw", "raw.lua", 1);
    }
    ScriptPositions positions;
};

TEST_P(ScriptPositionsTest, RewritesKnownChunks) {
    const RewriteCase& c = GetParam();
    EXPECT_EQ(positions.Rewrite(c.text), c.shown) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptPositionsTest,
    ::testing::Values(
        RewriteCase{"a script file", "[string \"main\"]:3: boom", "scenes/main.lua:3: boom"},
        RewriteCase{"a source in the scene", "[string \"inline\"]:2: boom", "scenes/scene.toml:13: boom"},
        RewriteCase{"every position of a traceback",
                    "[string \"main\"]:3: in function <[string \"main\"]:1>\n[C]: in function 'error'",
                    "scenes/main.lua:3: in function <scenes/main.lua:1>\n[C]: in function 'error'"},
        RewriteCase{"a name Lua cuts", "[string \"" + std::string(43, 'n') + "...\"]:4: x", "long.lua:4: x"},
        RewriteCase{"an unknown chunk", "[string \"other\"]:3: boom", "[string \"other\"]:3: boom"},
        RewriteCase{"a name two channels share", "[string \"twice\"]:3: boom", "[string \"twice\"]:3: boom"},
        RewriteCase{"a chunk without a line", "[string \"main\"]: in main chunk", "[string \"main\"]: in main chunk"},
        RewriteCase{"a name Lua does not show as a string", "=raw:3: boom", "=raw:3: boom"},
        RewriteCase{"an unclosed chunk name", "[string \"main:3: boom", "[string \"main:3: boom"},
        // An error text may say any line: one that does not fit stays as it is.
        RewriteCase{"the greatest line", "[string \"main\"]:9223372036854775807: x", "scenes/main.lua:9223372036854775807: x"},
        RewriteCase{"a line past the greatest once moved", "[string \"inline\"]:9223372036854775807: x",
                    "[string \"inline\"]:9223372036854775807: x"},
        RewriteCase{"a line of more digits than fit", "[string \"main\"]:99999999999999999999999: x",
                    "[string \"main\"]:99999999999999999999999: x"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(ScriptPositions, TheCallersChannelDecidesASharedName) {
    ScriptPositions positions;
    positions.Add("twice", "a.lua", 1);
    positions.Add("twice", "b.lua", 1);
    const std::string chunk = "twice";
    const ScriptOrigin origin{"b.lua", 1};
    EXPECT_EQ(positions.Rewrite("[string \"twice\"]:2: x", &chunk, &origin), "b.lua:2: x");
}

TEST(ScriptPositions, AScriptOfNoFileKeepsLuasPositions) {
    ScriptPositions positions;
    positions.Add("main", "", 1);
    const std::string chunk = "main";
    const ScriptOrigin none{"", 1};
    EXPECT_EQ(positions.Rewrite("[string \"main\"]:2: x"), "[string \"main\"]:2: x");
    EXPECT_EQ(positions.Rewrite("[string \"main\"]:2: x", &chunk, &none), "[string \"main\"]:2: x");
}

TEST(ScriptPositions, ChunkIdsAreCutAsLuaCutsThem) {
    EXPECT_EQ(ChunkId("main"), "[string \"main\"]");
    EXPECT_EQ(ChunkId("two\nlines"), "[string \"two...\"]");
    EXPECT_EQ(ChunkId(std::string(43, 'n')), "[string \"" + std::string(43, 'n') + "\"]");
    EXPECT_EQ(ChunkId(std::string(44, 'n')), "[string \"" + std::string(43, 'n') + "...\"]");
}

}  // namespace
