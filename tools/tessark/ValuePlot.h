// The plot of `tessark run --plot`: what is kept of the script channels'
// values as the frames run, and the SVG chart drawn from it.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "tools/tessark/ValueOutput.h"

namespace tessark {

// What a series held over a span of frames: one pixel column of the chart.
struct PlotBucket {
    long first = 0;          // the span's first and last frame
    long last = 0;
    long index = 0;          // its column: (first - origin) / frames per column
    double low = 0;          // the least and greatest finite value, when `finite`
    double high = 0;
    bool finite = false;
    bool nan = false;        // a NaN, +inf or -inf value came in the span
    bool posInf = false;
    bool negInf = false;
};

// One script channel's values over the frames, as columns in frame order;
// frames where the channel was gone are in none.
struct PlotSeries {
    std::string label;
    std::deque<PlotBucket> buckets;
};

// The plot's series by channel label: a watched scene that is built again
// goes on drawing the lines of the channels it still has. Each series keeps
// at most `columns` buckets, whatever the number of frames: without a
// window a column spans more frames as the run goes on (1, 2, 4, ...);
// with a window of N frames, columns of N / `columns` frames (at least 1)
// and only those of the latest N frames are kept (those of a channel no
// longer in the scene go as well).
class PlotData {
public:
    static constexpr long kColumns = 540;   // the chart's plot area is that wide

    // `windowFrames` 0 keeps every frame.
    explicit PlotData(long windowFrames = 0, long columns = kColumns);

    // The series of the label, made when it is new.
    size_t SeriesOf(const std::string& label);
    void Add(size_t series, long frame, const ValueCell& cell);
    const std::vector<PlotSeries>& Series() const { return series_; }
    long FramesPerColumn() const { return span_; }

private:
    void Widen();   // twice the frames a column, the buckets merged in pairs

    long window_;
    long columns_;
    long span_ = 1;
    long origin_ = -1;   // the first frame; columns count from it
    long latest_ = 0;
    std::vector<PlotSeries> series_;
};

// When a watched run rewrites its plot: at the first frame, then once at
// least `interval` has passed since the last rewrite, however many frames
// ran meanwhile.
class RewritePacer {
public:
    explicit RewritePacer(std::chrono::steady_clock::duration interval) : interval_(interval) {}

    // Whether to rewrite at `now`; a true answer counts as a rewrite.
    bool Due(std::chrono::steady_clock::time_point now);

private:
    std::chrono::steady_clock::duration interval_;
    bool written_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// An SVG chart of the series: time in seconds (frame / fps) across, the
// values up; each series drawn as the band between its least and greatest
// value of each column, in its own colour and dash, with a legend entry.
// Series whose ranges differ more than 100 times get panels of their own,
// stacked over one time axis. NaN and infinite values are marked at the
// panel's edge. False with the reason when the file cannot be written.
bool WritePlot(const std::string& path, const std::string& title, const std::vector<PlotSeries>& series, double fps,
               std::string* reason);

}  // namespace tessark
