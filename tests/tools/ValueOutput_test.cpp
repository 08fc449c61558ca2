// What `run` keeps and draws of the values: a watched run's plot holds only
// its latest frames and is rewritten at a bounded pace.
#include "tools/tessark/ValueOutput.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using tessark::PlotData;
using tessark::PlotSeries;
using tessark::RewritePacer;
using tessark::ValueCell;

struct WindowCase {
    const char* what;
    long window;          // frames kept; 0 every frame
    long frames;          // "a" gets a point in frames 1..frames
    long bFrames;         // "b" in frames 1..bFrames (a channel that goes away)
    double aFirst;        // a's oldest frame kept, or 0 when none is
    size_t aPoints;
    double bFirst;
    size_t bPoints;
};

class ValueOutput : public ::testing::Test {
protected:
    // Adds the frames as a run does: per frame, each channel still in the
    // scene in turn; a's value is gone (NaN) in every tenth frame.
    static PlotData Filled(const WindowCase& c) {
        PlotData plot(c.window);
        const size_t a = plot.SeriesOf("Main/a"), b = plot.SeriesOf("Main/b");
        for (long frame = 1; frame <= c.frames; ++frame) {
            plot.Add(a, frame, ValueCell{float(frame), frame % 10 != 0});
            if (frame <= c.bFrames) plot.Add(b, frame, ValueCell{-1.0f, true});
        }
        return plot;
    }

    static void ExpectSeries(const PlotSeries& s, double first, size_t points, const char* what) {
        ASSERT_EQ(s.frames.size(), points) << what << ": " << s.label;
        ASSERT_EQ(s.values.size(), points) << what << ": " << s.label;
        if (points == 0) return;
        EXPECT_EQ(s.frames.front(), first) << what << ": " << s.label;
        // The points stay in frame order and keep their values.
        for (size_t i = 0; i < points; ++i) {
            EXPECT_EQ(s.frames[i], first + double(i)) << what << ": " << s.label;
            if (s.label == "Main/a") {
                const long frame = long(s.frames[i]);
                if (frame % 10 == 0) EXPECT_TRUE(std::isnan(s.values[i])) << what << ": frame " << frame;
                else EXPECT_EQ(s.values[i], double(frame)) << what << ": frame " << frame;
            }
        }
    }

    std::string ReadPlot(const std::vector<PlotSeries>& series, double fps) {
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("tessark-plot-" + std::to_string(getpid()) + ".svg"))
                                     .string();
        std::string reason;
        EXPECT_TRUE(tessark::WritePlot(path, "scene.toml", series, fps, &reason)) << reason;
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        std::filesystem::remove(path);
        return text.str();
    }
};

TEST_F(ValueOutput, AWindowedPlotKeepsTheLatestFramesOfEverySeries) {
    const WindowCase cases[] = {
        {"no window keeps every frame", 0, 500, 500, 1, 500, 1, 500},
        {"fewer frames than the window", 60, 59, 59, 1, 59, 1, 59},
        {"as many frames as the window", 60, 60, 60, 1, 60, 1, 60},
        {"one frame more drops the oldest", 60, 61, 61, 2, 60, 2, 60},
        {"a long run keeps the window", 60, 500, 500, 441, 60, 441, 60},
        {"a gone channel's points leave with the window", 60, 500, 100, 441, 60, 0, 0},
        {"a gone channel keeps its points still in the window", 60, 130, 100, 71, 60, 71, 30},
        {"a window of one frame", 1, 5, 5, 5, 1, 5, 1},
        {"without a window a gone channel keeps all", 0, 300, 100, 1, 300, 1, 100},
    };
    for (const WindowCase& c : cases) {
        const PlotData plot = Filled(c);
        ASSERT_EQ(plot.Series().size(), 2u) << c.what;
        ExpectSeries(plot.Series()[0], c.aFirst, c.aPoints, c.what);
        ExpectSeries(plot.Series()[1], c.bFirst, c.bPoints, c.what);
    }
}

TEST_F(ValueOutput, ASeriesIsFoundAgainByItsLabel) {
    PlotData plot(60);
    const size_t a = plot.SeriesOf("Main/a");
    EXPECT_EQ(plot.SeriesOf("Main/b"), a + 1);
    EXPECT_EQ(plot.SeriesOf("Main/a"), a);
    EXPECT_EQ(plot.Series().size(), 2u);
}

// The time axis spans the frames in the window: after 10 s at 60 fps with a
// window of 2 s, the ticks run from 8 s to 10 s.
TEST_F(ValueOutput, TheTimeAxisFollowsTheWindow) {
    PlotData plot(120);
    const size_t a = plot.SeriesOf("Main/a");
    for (long frame = 1; frame <= 600; ++frame) plot.Add(a, frame, ValueCell{float(frame % 7), true});
    const std::string svg = ReadPlot(plot.Series(), 60);
    const auto tick = [](const char* label) { return std::string("text-anchor=\"middle\">") + label + "</text>"; };
    EXPECT_NE(svg.find(tick("8")), std::string::npos) << svg;
    EXPECT_NE(svg.find(tick("10")), std::string::npos) << svg;
    EXPECT_EQ(svg.find(tick("0")), std::string::npos) << svg;
    EXPECT_EQ(svg.find(tick("7")), std::string::npos) << svg;
    // One line of the 120 points in the window.
    const size_t points = svg.find("points=\"");
    ASSERT_NE(points, std::string::npos);
    const std::string list = svg.substr(points, svg.find('"', points + 8) - points);
    EXPECT_EQ(std::count(list.begin(), list.end(), ','), 120) << list;
}

struct PaceCase {
    const char* what;
    std::vector<int> atMs;       // the frames' times
    std::vector<bool> rewrites;  // whether each rewrites the plot
};

TEST_F(ValueOutput, AWatchedPlotIsRewrittenAtMostOncePerInterval) {
    const PaceCase cases[] = {
        {"the first frame writes", {0}, {true}},
        {"frames within the interval do not", {0, 16, 100, 249}, {true, false, false, false}},
        {"the interval's end writes again", {0, 249, 250, 251}, {true, false, true, false}},
        {"the interval counts from the last rewrite", {0, 200, 300, 450, 560}, {true, false, true, false, true}},
        {"late frames write each time", {0, 1000, 3000}, {true, true, true}},
        {"a first frame long after the start writes", {5000, 5100, 5250}, {true, false, true}},
    };
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (const PaceCase& c : cases) {
        RewritePacer pacer(std::chrono::milliseconds(250));
        ASSERT_EQ(c.atMs.size(), c.rewrites.size()) << c.what;
        for (size_t i = 0; i < c.atMs.size(); ++i)
            EXPECT_EQ(pacer.Due(start + std::chrono::milliseconds(c.atMs[i])), c.rewrites[i])
                << c.what << ": at " << c.atMs[i] << " ms";
    }
}

}  // namespace
