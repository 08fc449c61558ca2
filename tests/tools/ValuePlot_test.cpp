// What `run` keeps and draws of the values: the columns of a plot, which
// stay as many however long the run; a watched run's plot holds only its
// latest frames and is rewritten at a bounded pace; the chart's panels,
// styles, legend and marks.
#include "tools/tessark/ValuePlot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using tessark::PlotBucket;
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

class ValuePlot : public ::testing::Test {
protected:
    // Adds the frames as a run does: per frame, each channel still in the
    // scene in turn; a's value is NaN in every tenth frame.
    static PlotData Filled(const WindowCase& c) {
        PlotData plot(c.window);
        const size_t a = plot.SeriesOf("Main/a"), b = plot.SeriesOf("Main/b");
        for (long frame = 1; frame <= c.frames; ++frame) {
            plot.Add(a, frame, ValueCell{frame % 10 != 0 ? float(frame) : NAN, true});
            if (frame <= c.bFrames) plot.Add(b, frame, ValueCell{-1.0f, true});
        }
        return plot;
    }

    // With windows below the chart's width, a column is a frame.
    static void ExpectSeries(const PlotSeries& s, double first, size_t points, const char* what) {
        ASSERT_EQ(s.buckets.size(), points) << what << ": " << s.label;
        if (points == 0) return;
        EXPECT_EQ(s.buckets.front().first, first) << what << ": " << s.label;
        // The columns stay in frame order and keep their values.
        for (size_t i = 0; i < points; ++i) {
            const PlotBucket& b = s.buckets[i];
            EXPECT_EQ(b.first, first + double(i)) << what << ": " << s.label;
            EXPECT_EQ(b.last, b.first) << what << ": " << s.label;
            if (s.label == "Main/a") {
                if (b.first % 10 == 0) {
                    EXPECT_TRUE(b.nan && !b.finite) << what << ": frame " << b.first;
                } else {
                    EXPECT_TRUE(b.finite && !b.nan) << what << ": frame " << b.first;
                    EXPECT_EQ(b.low, double(b.first)) << what << ": frame " << b.first;
                    EXPECT_EQ(b.high, double(b.first)) << what << ": frame " << b.first;
                }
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

TEST_F(ValuePlot, AWindowedPlotKeepsTheLatestFramesOfEverySeries) {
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

TEST_F(ValuePlot, ASeriesIsFoundAgainByItsLabel) {
    PlotData plot(60);
    const size_t a = plot.SeriesOf("Main/a");
    EXPECT_EQ(plot.SeriesOf("Main/b"), a + 1);
    EXPECT_EQ(plot.SeriesOf("Main/a"), a);
    EXPECT_EQ(plot.Series().size(), 2u);
}

// The time axis spans the frames in the window: after 10 s at 60 fps with a
// window of 2 s, the ticks run from 8 s to 10 s, none outside.
TEST_F(ValuePlot, TheTimeAxisFollowsTheWindow) {
    PlotData plot(120);
    const size_t a = plot.SeriesOf("Main/a");
    for (long frame = 1; frame <= 600; ++frame) plot.Add(a, frame, ValueCell{float(frame % 7), true});
    const std::string svg = ReadPlot(plot.Series(), 60);
    const auto tick = [](const char* label) { return std::string("text-anchor=\"middle\">") + label + "</text>"; };
    EXPECT_NE(svg.find(tick("9")), std::string::npos) << svg;
    EXPECT_NE(svg.find(tick("10")), std::string::npos) << svg;
    EXPECT_EQ(svg.find(tick("0")), std::string::npos) << svg;
    EXPECT_EQ(svg.find(tick("7")), std::string::npos) << svg;
    // One line of the 120 columns in the window.
    const size_t points = svg.find("points=\"");
    ASSERT_NE(points, std::string::npos);
    const std::string list = svg.substr(points, svg.find('"', points + 8) - points);
    EXPECT_EQ(std::count(list.begin(), list.end(), ','), 120) << list;
}

// Without a window a column takes twice the frames whenever the columns run
// out: any number of frames is kept in at most that many columns, which
// together hold every frame, in order, with the least and greatest value of
// their frames; frames without the channel are in none.
TEST_F(ValuePlot, ALongRunKeepsAtMostOneBucketAColumn) {
    for (const long frames : {10L, 540L, 541L, 100000L, 1234567L}) {
        PlotData plot;
        const size_t a = plot.SeriesOf("Main/a"), gone = plot.SeriesOf("Main/gone");
        for (long frame = 1; frame <= frames; ++frame) {
            plot.Add(a, frame, ValueCell{float(frame % 1000), true});
            plot.Add(gone, frame, ValueCell{1.0f, frame > frames / 2});
        }
        const std::deque<PlotBucket>& buckets = plot.Series()[a].buckets;
        ASSERT_LE(buckets.size(), size_t(PlotData::kColumns)) << frames;
        ASSERT_FALSE(buckets.empty());
        EXPECT_EQ(buckets.front().first, 1) << frames;
        EXPECT_EQ(buckets.back().last, frames) << frames;
        for (size_t i = 0; i < buckets.size(); ++i) {
            const PlotBucket& b = buckets[i];
            if (i > 0) EXPECT_EQ(b.first, buckets[i - 1].last + 1) << frames << ": column " << i;
            // The values of frames first..last: frame % 1000.
            const bool wraps = b.last - b.first >= 999 || b.first % 1000 > b.last % 1000;
            EXPECT_EQ(b.low, wraps ? 0.0 : double(b.first % 1000)) << frames << ": column " << i;
            EXPECT_EQ(b.high, wraps ? 999.0 : double(b.last % 1000)) << frames << ": column " << i;
        }
        const std::deque<PlotBucket>& half = plot.Series()[gone].buckets;
        ASSERT_FALSE(half.empty());
        EXPECT_EQ(half.front().first, frames / 2 + 1) << frames;
        EXPECT_EQ(half.back().last, frames) << frames;
    }
}

// A long window is kept in columns of several frames, as many as the
// chart is wide.
TEST_F(ValuePlot, ALongWindowKeepsColumnsOfSeveralFrames) {
    PlotData plot(36000);
    const size_t a = plot.SeriesOf("Main/a");
    for (long frame = 1; frame <= 100000; ++frame) plot.Add(a, frame, ValueCell{float(frame), true});
    const std::deque<PlotBucket>& buckets = plot.Series()[a].buckets;
    EXPECT_LE(buckets.size(), size_t(PlotData::kColumns) + 1);
    EXPECT_GT(plot.FramesPerColumn(), 1);
    EXPECT_LE(buckets.front().first, 100000 - 36000 + 1);
    EXPECT_GT(buckets.front().last, 100000 - 36000);
    EXPECT_EQ(buckets.back().last, 100000);
}

// A series pushed into one column of many frames: the chart's size does not
// grow with the number of frames.
TEST_F(ValuePlot, TheChartIsAsLargeForAMillionFramesAsForAThousand) {
    const auto chart = [&](long frames) {
        PlotData plot;
        const size_t a = plot.SeriesOf("Main/a"), b = plot.SeriesOf("Main/b");
        for (long frame = 1; frame <= frames; ++frame) {
            plot.Add(a, frame, ValueCell{float(std::sin(double(frame) / 50)), true});
            plot.Add(b, frame, ValueCell{float(std::cos(double(frame) / 5000)), true});
        }
        return ReadPlot(plot.Series(), 60).size();
    };
    const size_t small = chart(1000), large = chart(1000000);
    EXPECT_LT(large, 3 * small) << small << " " << large;
    EXPECT_LT(large, size_t(64 * 1024));
}

struct PanelCase {
    const char* what;
    std::vector<std::pair<double, double>> ranges;   // each series' least and greatest value
    size_t panels;
};

// Series share a panel unless one would span less than 1/100 of it; flat
// ones never need a panel of their own for their own sake.
TEST_F(ValuePlot, SeriesOfRangesFarApartGetPanelsOfTheirOwn) {
    const PanelCase cases[] = {
        {"alike", {{-1, 1}, {0, 1}}, 1},
        {"50 times apart", {{-1, 1}, {0, 100}}, 1},
        {"1000 times apart", {{-1, 1}, {0, 2000}}, 2},
        {"a flat series far off flattens the other", {{-1, 1}, {1000, 1000}}, 2},
        {"a flat series near by", {{-1, 1}, {5, 5}}, 1},
        {"three scales", {{0, 1}, {0, 1000}, {0, 1e6}, {0, 2}}, 3},
        {"flat ones together", {{3, 3}, {7, 7}}, 1},
    };
    for (const PanelCase& c : cases) {
        std::vector<PlotSeries> series;
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            PlotSeries s{"Main/s" + std::to_string(i), {}};
            s.buckets.push_back(PlotBucket{1, 1, 0, c.ranges[i].first, c.ranges[i].first, true});
            s.buckets.push_back(PlotBucket{2, 2, 1, c.ranges[i].second, c.ranges[i].second, true});
            series.push_back(s);
        }
        const std::string svg = ReadPlot(series, 60);
        size_t panels = 0;
        for (size_t at = svg.find("class=\"panel\""); at != std::string::npos; at = svg.find("class=\"panel\"", at + 1))
            ++panels;
        EXPECT_EQ(panels, c.panels) << c.what;
    }
}

// Sixteen series have sixteen styles (colour and dash) in the chart and the
// legend; a long name is shortened in its middle, whole in its tooltip; NaN
// and infinite values are marked and explained.
TEST_F(ValuePlot, SeriesStayApartAndNamedAndTheirOddValuesMarked) {
    PlotData plot;
    for (int s = 0; s < 16; ++s) {
        const size_t at = plot.SeriesOf(s == 3 ? "Main/a channel with a name far too long for the legend" : "Main/s" + std::to_string(s));
        for (long frame = 1; frame <= 100; ++frame) {
            float value = float(s) + float(frame % 10) / 10;
            if (s == 5 && frame == 50) value = NAN;
            if (s == 6 && frame > 90) value = INFINITY;
            if (s == 7 && frame == 1) value = -INFINITY;
            plot.Add(at, frame, ValueCell{value, true});
        }
    }
    const std::string svg = ReadPlot(plot.Series(), 60);
    std::set<std::string> styles;
    size_t legendLines = 0;
    for (size_t at = svg.find("stroke-width=\"3\""); at != std::string::npos; at = svg.find("stroke-width=\"3\"", at + 1)) {
        const size_t start = svg.rfind("<line", at), end = svg.find("/>", at);
        const std::string line = svg.substr(start, end - start);
        const size_t stroke = line.find("stroke=\""), dash = line.find("stroke-dasharray=\"");
        styles.insert(line.substr(stroke, 17) + (dash == std::string::npos ? "" : line.substr(dash, line.find('"', dash + 18) - dash)));
        ++legendLines;
    }
    EXPECT_EQ(legendLines, 16u);
    EXPECT_EQ(styles.size(), 16u);
    EXPECT_NE(svg.find("<title>Main/a channel with a name far too long for the legend</title>Main/a cha\u2026he legend</text>"),
              std::string::npos)
        << svg;
    size_t marks = 0;
    for (size_t at = svg.find("class=\"mark\""); at != std::string::npos; at = svg.find("class=\"mark\"", at + 1)) ++marks;
    EXPECT_EQ(marks, 3u);   // one NaN, one run of +inf, one -inf
    EXPECT_NE(svg.find("\u00d7 NaN  \u25b2 inf  \u25bc -inf"), std::string::npos);
}

// Long tick labels move the panel right: the upright axis title (at x 18,
// 12 px high) stays clear of them.
TEST_F(ValuePlot, TickLabelsStayClearOfTheAxisTitle) {
    PlotData plot;
    const size_t a = plot.SeriesOf("Main/a");
    plot.Add(a, 1, ValueCell{-123456.7f, true});
    plot.Add(a, 2, ValueCell{0.001f, true});
    const std::string svg = ReadPlot(plot.Series(), 60);
    const size_t panel = svg.find("class=\"panel\" x=\"");
    ASSERT_NE(panel, std::string::npos);
    const double left = std::stod(svg.substr(panel + 17));
    size_t widest = 0;
    for (size_t at = svg.find("text-anchor=\"end\">"); at != std::string::npos; at = svg.find("text-anchor=\"end\">", at + 1)) {
        const size_t from = at + 18;
        widest = std::max(widest, svg.find('<', from) - from);
    }
    ASSERT_GT(widest, 5u);
    // 12 px sans-serif digits are at most 7.6 px wide; labels end 8 px left of the panel.
    EXPECT_GT(left - 8 - double(widest) * 7.6, 18 + 7) << svg;
}

struct PaceCase {
    const char* what;
    std::vector<int> atMs;       // the frames' times
    std::vector<bool> rewrites;  // whether each rewrites the plot
};

TEST_F(ValuePlot, AWatchedPlotIsRewrittenAtMostOncePerInterval) {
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
