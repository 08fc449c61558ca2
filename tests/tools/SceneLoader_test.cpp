// The scene loader: every kind of mistake gives one message at its place,
// and a correct scene stands in the engine as written.
#include "tools/tessark/SceneLoader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/ArrayTables.h"
#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "host/KelFloatChannel.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"

namespace {

using tessark::BuildScene;
using tessark::BuiltScene;
using tessark::ParseSceneText;
using tessark::SceneError;
using tessark::SceneDescription;

// A scene of one group holding the given channel tables.
std::string OneGroup(const std::string& channels) { return "[[group]]\npool = \"Main\"\n" + channels; }

// The TOML parser's own text, whatever its wording.
const std::string kTomlsOwn = "(the TOML parser's message)";

struct MistakeCase {
    const char* what;
    std::string scene;
    int line;
    int column;
    std::string message;
};

class SceneMistakes : public ::testing::TestWithParam<MistakeCase> {};

TEST_P(SceneMistakes, GiveOneMessageAtTheirPlace) {
    const MistakeCase& c = GetParam();
    SceneError error;
    std::optional<SceneDescription> described = ParseSceneText(c.scene, "/nonexistent/scene.toml", &error);
    ASSERT_FALSE(described.has_value()) << c.what;
    EXPECT_EQ(error.file, "/nonexistent/scene.toml");
    EXPECT_EQ(error.pos.line, c.line) << c.what << ": " << error.Text();
    EXPECT_EQ(error.pos.column, c.column) << c.what << ": " << error.Text();
    if (c.message == kTomlsOwn)
        EXPECT_FALSE(error.message.empty());
    else
        EXPECT_EQ(error.message, c.message) << c.what;
}

const std::string kLua = "[[group.channel]]\nname = \"s\"\ntype = \"lua\"\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SceneMistakes,
    ::testing::Values(
        MistakeCase{"toml syntax", "[[group]\npool = \"Main\"\n", 1, 9, kTomlsOwn},
        MistakeCase{"no group", "[loader]\nstep = 4\n", 1, 1, "the scene has no [[group]]"},
        MistakeCase{"unknown top-level key", "[[group]]\npool = \"A\"\n[[tabel]]\nname = \"x\"\n", 3, 3,
                    "unknown key 'tabel' in the scene (known: group, table, loader)"},
        MistakeCase{"group without pool", "[[group]]\nnumber = 1\n", 1, 1, "a group has no 'pool'"},
        MistakeCase{"pool number not an integer", "[[group]]\npool = \"A\"\nnumber = 1.5\n", 3, 10,
                    "'number' must be an integer, not a number"},
        MistakeCase{"pool number out of range", "[[group]]\npool = \"A\"\nnumber = 4294967296\n", 3, 10,
                    "'number' 4294967296 is out of range"},
        MistakeCase{"slash in a pool name", "[[group]]\npool = \"A/B\"\n", 2, 8, "a pool name cannot hold '/'"},
        MistakeCase{"duplicate group", "[[group]]\npool = \"A\"\n[[group]]\npool = \"a\"\n", 4, 8,
                    "group 'a' is already in the scene (line 1)"},
        MistakeCase{"unknown channel type", OneGroup("[[group.channel]]\nname = \"x\"\ntype = \"valu\"\n"), 5, 8,
                    "unknown channel type 'valu' (known: value, text, buffer, texture, lua, link)"},
        MistakeCase{"channel without type", OneGroup("[[group.channel]]\nname = \"x\"\n"), 3, 1,
                    "a channel has no 'type'"},
        MistakeCase{"misspelt type", OneGroup("[[group.channel]]\nname = \"x\"\ntyep = \"value\"\n"), 5, 1,
                    "unknown key 'tyep' in a channel (known: name, type, public, call, value, text, file, script, source, "
                    "children, pool, number, target)"},
        MistakeCase{"channel without name", OneGroup("[[group.channel]]\ntype = \"value\"\n"), 3, 1,
                    "a value channel has no 'name'"},
        MistakeCase{"key of another type", OneGroup("[[group.channel]]\nname = \"x\"\ntype = \"value\"\ntext = \"t\"\n"),
                    6, 1, "unknown key 'text' in a value channel (known: name, type, public, call, value)"},
        MistakeCase{"value of the wrong type",
                    OneGroup("[[group.channel]]\nname = \"x\"\ntype = \"value\"\nvalue = \"2\"\n"), 6, 9,
                    "'value' must be a number, not a string"},
        MistakeCase{"public not a boolean",
                    OneGroup("[[group.channel]]\nname = \"x\"\ntype = \"text\"\npublic = 1\n"), 6, 10,
                    "'public' must be true or false, not an integer"},
        MistakeCase{"duplicate channel name",
                    OneGroup("[[group.channel]]\nname = \"x\"\ntype = \"value\"\n"
                             "[[group.channel]]\nname = \"X\"\ntype = \"text\"\n"),
                    7, 8, "channel 'X' is already in group 'Main' (line 3)"},
        MistakeCase{"script file that cannot be read", OneGroup(kLua + "script = \"missing.lua\"\n"), 6, 10,
                    "cannot read script file '/nonexistent/missing.lua': No such file or directory"},
        MistakeCase{"script file that is a folder", OneGroup(kLua + "script = \"/\"\n"), 6, 10,
                    "cannot read script file '/': Is a directory"},
        MistakeCase{"buffer file that cannot be read",
                    OneGroup("[[group.channel]]\nname = \"b\"\ntype = \"buffer\"\nfile = \"data.bin\"\n"), 6, 8,
                    "cannot read file '/nonexistent/data.bin': No such file or directory"},
        MistakeCase{"lua without script", OneGroup(kLua), 3, 1,
                    "a lua channel needs 'script' (a file) or 'source' (the text)"},
        MistakeCase{"lua with script and source", OneGroup(kLua + "script = \"a.lua\"\nsource = \"\"\n"), 7, 10,
                    "give either 'script' or 'source', not both"},
        MistakeCase{"child that does not exist", OneGroup(kLua + "source = \"\"\nchildren = [\"speed\"]\n"), 7, 13,
                    "no channel 'speed' in group 'Main'"},
        MistakeCase{"child in a group that does not have it",
                    OneGroup(kLua + "source = \"\"\nchildren = [\"Other/speed\"]\n") + "[[group]]\npool = \"Other\"\n",
                    7, 13, "no channel 'speed' in group 'Other'"},
        MistakeCase{"child in a group that is not in the scene",
                    OneGroup(kLua + "source = \"\"\nchildren = [\"Other/speed\"]\n"), 7, 13,
                    "no channel 'Other/speed' in group 'Main', and no group 'Other' in the scene"},
        MistakeCase{"children not an array", OneGroup(kLua + "source = \"\"\nchildren = \"speed\"\n"), 7, 12,
                    "'children' must be an array, not a string"},
        MistakeCase{"link without pool", OneGroup("[[group.channel]]\nname = \"l\"\ntype = \"link\"\n"), 3, 1,
                    "a link channel has no 'pool'"},
        MistakeCase{"public link", OneGroup("[[group.channel]]\nname = \"l\"\ntype = \"link\"\npool = \"A\"\npublic = true\n"),
                    7, 1, "unknown key 'public' in a link channel (known: name, type, call, pool, number, target)"},
        MistakeCase{"unknown column type",
                    OneGroup("[[table]]\nname = \"T\"\ncolumns = [{ name = \"a\", type = \"float\" }]\n"), 5, 33,
                    "unknown column type 'float' (known: number, text, reference, channel)"},
        MistakeCase{"row of the wrong length",
                    OneGroup("[[table]]\nname = \"T\"\ncolumns = [{ name = \"a\", type = \"number\" }, { name = \"b\", type = \"text\" }]\n"
                             "rows = [[1, \"x\"], [2]]\n"),
                    6, 19, "the row has 1 cell, the table has 2 columns"},
        MistakeCase{"duplicate table name",
                    OneGroup("[[table]]\nname = \"T\"\ncolumns = []\n[[table]]\nname = \"t\"\ncolumns = []\n"), 7, 8,
                    "table 't' is already in the scene (line 3)"},
        MistakeCase{"duplicate column name",
                    OneGroup("[[table]]\nname = \"T\"\ncolumns = [{ name = \"a\", type = \"number\" }, { name = \"A\", type = \"text\" }]\n"),
                    5, 54, "column 'A' is already in table 'T'"},
        MistakeCase{"cell of the wrong kind",
                    OneGroup("[[table]]\nname = \"T\"\ncolumns = [{ name = \"a\", type = \"number\" }]\nrows = [[\"x\"]]\n"),
                    6, 10, "a cell of column 'a' must be a number, not a string"},
        MistakeCase{"row naming a column the table lacks",
                    OneGroup("[[table]]\nname = \"T\"\ncolumns = [{ name = \"a\", type = \"number\" }]\nrows = [{ b = 1 }]\n"),
                    6, 11, "the table has no column 'b'"},
        MistakeCase{"negative reference",
                    OneGroup("[[table]]\nname = \"T\"\ncolumns = [{ name = \"r\", type = \"reference\" }]\nrows = [[-1]]\n"),
                    6, 10, "a cell of column 'r' must not be negative"},
        MistakeCase{"channel kind on a number column",
                    OneGroup("[[table]]\nname = \"T\"\ncolumns = [{ name = \"a\", type = \"number\", channel = \"value\" }]\n"),
                    5, 53, "'channel' applies to channel columns only"},
        MistakeCase{"loader step of 0", OneGroup("[loader]\nstep = 0\n"), 4, 8, "'step' must be at least 1 byte"}),
    [](const ::testing::TestParamInfo<MistakeCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(SceneErrorText, NamesFileLineAndColumn) {
    EXPECT_EQ((SceneError{"a.toml", {3, 7}, "bad"}).Text(), "a.toml:3:7: bad");
    EXPECT_EQ((SceneError{"a.toml", {}, "cannot read"}).Text(), "a.toml: cannot read");
}

// Scenes built in an engine with the plug-ins of the build tree.
class SceneBuild : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_unique<Orv_Engine>();
        engine_->LoadPluginFolder(TESSARK_PLUGIN_DIR);
        ASSERT_NE(engine_->FindType(guids::LuaScriptType), nullptr) << "no plug-in in " << TESSARK_PLUGIN_DIR;
        folder_ = std::filesystem::temp_directory_path() / ("tessark-scene-" + std::to_string(getpid()) + "-" +
                                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        engine_.reset();
        std::filesystem::remove_all(folder_);
    }

    void WriteFile(const std::string& name, const std::string& text) {
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }

    // Parses and builds; fails the test on a mistake.
    BuiltScene Build(const std::string& text) {
        const std::string path = (folder_ / "scene.toml").string();
        SceneError error;
        std::optional<SceneDescription> described = ParseSceneText(text, path, &error);
        EXPECT_TRUE(described.has_value()) << error.Text();
        if (!described) return {};
        described_ = std::move(*described);
        std::optional<BuiltScene> scene = BuildScene(*engine_, described_, &error);
        EXPECT_TRUE(scene.has_value()) << error.Text();
        return scene ? std::move(*scene) : BuiltScene{};
    }

    Orv_Channel* Channel(const BuiltScene& scene, const std::string& label) {
        for (const tessark::SceneChannel& c : scene.channels)
            if (c.label == label) return scene.Resolve(*engine_, c);
        ADD_FAILURE() << "no " << label;
        return nullptr;
    }

    const tessark::SceneChannel* Entry(const BuiltScene& scene, const std::string& label) {
        for (const tessark::SceneChannel& c : scene.channels)
            if (c.label == label) return &c;
        return nullptr;
    }

    std::unique_ptr<Orv_Engine> engine_;
    std::filesystem::path folder_;
    SceneDescription described_;
};

TEST_F(SceneBuild, ChannelsHoldTheirContentAndChildren) {
    WriteFile("bytes.bin", std::string("\x01\x02\x00\x03", 4));
    WriteFile("main.lua", "function GetValue() return channel.GetChild(0):GetValue() + #channel.GetChild(1):GetText() end\n");
    BuiltScene scene = Build(
        "[[group]]\npool = \"Main\"\n"
        "[[group.channel]]\nname = \"speed\"\ntype = \"value\"\nvalue = 2.5\npublic = true\n"
        "[[group.channel]]\nname = \"title\"\ntype = \"text\"\ntext = \"four\"\n"
        "[[group.channel]]\nname = \"data\"\ntype = \"buffer\"\nfile = \"bytes.bin\"\n"
        "[[group.channel]]\nname = \"main\"\ntype = \"lua\"\nscript = \"main.lua\"\nchildren = [\"speed\", \"title\", \"Other:3/far\"]\n"
        "[[group]]\npool = \"Other\"\nnumber = 3\n"
        "[[group.channel]]\nname = \"far\"\ntype = \"value\"\n");

    Orv_ChannelGroup* main = engine_->GetChannelGroupByName("Main", 0);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(engine_->GetChannelGroupByName("Other", 3), nullptr);
    EXPECT_EQ(std::string(main->GetChannelGroupFileName()), (folder_ / "scene.toml").string());

    auto* speed = static_cast<Kel_FloatChannel*>(Channel(scene, "Main/speed"));
    EXPECT_FLOAT_EQ(speed->GetFloat(), 2.5f);
    ASSERT_EQ(main->GetPublicChannels().size(), 1u);
    EXPECT_EQ(main->GetPublicChannels()[0], speed);
    EXPECT_STREQ(static_cast<Kel_TextChannel*>(Channel(scene, "Main/title"))->GetTextNarrow(), "four");
    auto* data = static_cast<Kel_BufferChannel*>(Channel(scene, "Main/data"));
    ASSERT_EQ(data->GetBufferSize(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->GetBufferData()), 4), std::string("\x01\x02\x00\x03", 4));

    Orv_Channel* script = Channel(scene, "Main/main");
    ASSERT_EQ(script->GetChildCreationCount(), 3);
    EXPECT_EQ(script->GetChild(0), speed);
    EXPECT_EQ(script->GetChild(1), Channel(scene, "Main/title"));
    EXPECT_EQ(script->GetChild(2), Channel(scene, "Other:3/far"));
    EXPECT_TRUE(Entry(scene, "Main/main")->started);
    EXPECT_FLOAT_EQ(static_cast<Kel_Lua*>(script)->GetFloat(), 6.5f);
}

TEST_F(SceneBuild, LinkStandsForThePublicChannelOfItsGroup) {
    BuiltScene scene = Build(
        "[[group]]\npool = \"Main\"\n"
        "[[group.channel]]\nname = \"toShop\"\ntype = \"link\"\npool = \"Shop\"\ntarget = \"price\"\n"
        "[[group.channel]]\nname = \"s\"\ntype = \"lua\"\nsource = \"function GetValue() return channel.GetChild(0):GetValue() end\"\n"
        "children = [\"toShop\"]\n"
        "[[group]]\npool = \"Shop\"\n"
        "[[group.channel]]\nname = \"price\"\ntype = \"value\"\nvalue = 4\npublic = true\n");
    Orv_Channel* script = Channel(scene, "Main/s");
    EXPECT_EQ(script->GetChild(0), Channel(scene, "Shop/price"));
    EXPECT_FLOAT_EQ(static_cast<Kel_Lua*>(script)->GetFloat(), 4.0f);
}

TEST_F(SceneBuild, ScriptsThatDoNotStartAreRecordedNotRefused) {
    BuiltScene scene = Build(OneGroup(
        "[[group.channel]]\nname = \"broken\"\ntype = \"lua\"\nsource = \"function GetValue(\"\n"
        "[[group.channel]]\nname = \"empty\"\ntype = \"lua\"\nsource = \"\"\n"
        "[[group.channel]]\nname = \"fine\"\ntype = \"lua\"\nsource = \"x = 1\"\n"));
    const tessark::SceneChannel* broken = Entry(scene, "Main/broken");
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->started);
    EXPECT_TRUE(broken->startReported);   // "cannot run configuration file: " was shown
    EXPECT_NE(broken->startError.find("[string \"broken\"]:1:"), std::string::npos) << broken->startError;
    const tessark::SceneChannel* empty = Entry(scene, "Main/empty");
    EXPECT_FALSE(empty->started);
    EXPECT_FALSE(empty->startReported);
    EXPECT_FALSE(empty->startError.empty());
    EXPECT_TRUE(Entry(scene, "Main/fine")->started);
}

TEST_F(SceneBuild, ScriptPathsAreTakenNextToTheScene) {
    WriteFile("payload.bin", "abc");
    BuiltScene scene = Build(OneGroup(
        "[[group.channel]]\nname = \"data\"\ntype = \"buffer\"\n"
        "[[group.channel]]\nname = \"s\"\ntype = \"lua\"\nchildren = [\"data\"]\n"
        "source = \"function GetValue() k.LoadBuffer('payload.bin', channel.GetChild(0)) return 0 end\"\n"));
    static_cast<Kel_Lua*>(Channel(scene, "Main/s"))->GetFloat();
    EXPECT_EQ(static_cast<Kel_BufferChannel*>(Channel(scene, "Main/data"))->GetBufferSize(), 3);
}

TEST_F(SceneBuild, ArrayTablesHoldTheirRows) {
    BuiltScene scene = Build(OneGroup(
        "[[table]]\nname = \"Scores\"\n"
        "columns = [{ name = \"who\", type = \"text\" }, { name = \"points\", type = \"number\" },\n"
        "  { name = \"ref\", type = \"reference\" }, { name = \"slot\", type = \"channel\", channel = \"text\" }]\n"
        "rows = [[\"ann\", 1.5, 7, \"a\"], { points = 3 }]\n"));
    auto* tables = dynamic_cast<Kel_Array_Unique*>(engine_->GetUniqueChannelOfType(guids::ArrayUniqueType, 0));
    ASSERT_NE(tables, nullptr);
    ASSERT_EQ(tables->GetTableCount(), 1);
    ArrayTable* table = tables->GetTableAt(0);
    EXPECT_STREQ(table->GetTableName(), "Scores");
    ASSERT_EQ(table->GetColumnCount(), 4);
    EXPECT_EQ(table->GetTableRowCount(), 2);

    ArrayColumn* who = table->GetColumnAt(0);
    GUID type{};
    who->GetColumnType(&type);
    EXPECT_EQ(type, guids::TextColumn);
    ASSERT_NE(who->GetCell(0), nullptr);
    EXPECT_EQ(who->GetCell(0)->GetCellSize(), 4);   // the text and its zero
    EXPECT_STREQ(static_cast<const char*>(who->GetCell(0)->GetCellData()), "ann");
    EXPECT_EQ(who->GetCell(1), nullptr);   // the second row gives no name

    ArrayColumn* points = table->GetColumnAt(1);
    float value = 0;
    ASSERT_NE(points->GetCell(1), nullptr);
    std::memcpy(&value, points->GetCell(1)->GetCellData(), sizeof value);
    EXPECT_EQ(value, 3.0f);

    auto* ref = dynamic_cast<ArrayCellReference*>(table->GetColumnAt(2)->GetCell(0));
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->GetCellReference(), 7u);

    auto* slot = dynamic_cast<ArrayCellChannel*>(table->GetColumnAt(3)->GetCell(0));
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(slot->GetCellChannel(), nullptr);
    EXPECT_STREQ(static_cast<Kel_TextChannel*>(slot->GetCellChannel())->GetTextNarrow(), "a");
}

TEST(SceneTables, RowsNameTheirColumnsWithoutCaseAsScriptsDo) {
    SceneError error;
    std::optional<SceneDescription> described = ParseSceneText(
        OneGroup("[[table]]\nname = \"T\"\ncolumns = [{ name = \"who\", type = \"text\" }, { name = \"points\", type = \"number\" }]\n"
                 "rows = [{ POINTS = 3 }]\n"),
        "s.toml", &error);
    ASSERT_TRUE(described) << error.Text();
    const std::vector<tessark::CellDescription>& row = described->tables.at(0).rows.at(0);
    EXPECT_FALSE(row.at(0).present);
    EXPECT_TRUE(row.at(1).present);
    EXPECT_EQ(row.at(1).number, 3.0);
}

TEST(SceneGroups, AreFoundByLabelWithoutCase) {
    SceneError error;
    std::optional<SceneDescription> described =
        ParseSceneText("[[group]]\npool = \"Main\"\n[[group]]\npool = \"Main\"\nnumber = 2\n", "s.toml", &error);
    ASSERT_TRUE(described) << error.Text();
    EXPECT_EQ(tessark::FindSceneGroup(*described, "main"), 0);
    EXPECT_EQ(tessark::FindSceneGroup(*described, "MAIN:0"), 0);
    EXPECT_EQ(tessark::FindSceneGroup(*described, "main:2"), 1);
    EXPECT_EQ(tessark::FindSceneGroup(*described, "Main:3"), -1);
    EXPECT_EQ(tessark::FindSceneGroup(*described, "Other"), -1);
}

TEST(SceneChannels, AreFoundByLabelOrByAUniqueName) {
    SceneError error;
    std::optional<SceneDescription> described = ParseSceneText(
        "[[group]]\npool = \"A\"\n[[group.channel]]\nname = \"x\"\ntype = \"value\"\n"
        "[[group.channel]]\nname = \"only\"\ntype = \"value\"\n"
        "[[group]]\npool = \"B\"\nnumber = 2\n[[group.channel]]\nname = \"x\"\ntype = \"value\"\n",
        "s.toml", &error);
    ASSERT_TRUE(described) << error.Text();
    const std::vector<tessark::SceneChannel> list = tessark::ListSceneChannels(*described);
    std::string reason;
    EXPECT_EQ(tessark::FindSceneChannel(list, "B:2/x", &reason), 2);
    EXPECT_EQ(tessark::FindSceneChannel(list, "a/X", &reason), 0);
    EXPECT_EQ(tessark::FindSceneChannel(list, "only", &reason), 1);
    EXPECT_EQ(tessark::FindSceneChannel(list, "x", &reason), -1);
    EXPECT_EQ(reason, "more than one channel is named 'x' (A/x, B:2/x): give group/name");
    EXPECT_EQ(tessark::FindSceneChannel(list, "none", &reason), -1);
    EXPECT_EQ(reason, "no channel 'none' in the scene");
}

}  // namespace
