// What `tessark run` writes of the script channels' values: the value
// table (as aligned text, CSV or JSON lines), the profile, and the plot.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tessark {

// One script channel's value in a frame; `present` false once the
// channel's group is gone.
struct ValueCell {
    float value = 0;
    bool present = false;
};

enum class ValueFormat { Table, Csv, Json };

// Writes the value table to a stream, one row a frame.
class ValueWriter {
public:
    virtual ~ValueWriter() = default;
    // The columns' labels; called again when the scene is built anew.
    virtual void Header(const std::vector<std::string>& labels) = 0;
    virtual void Row(long frame, const std::vector<ValueCell>& cells) = 0;
};

std::unique_ptr<ValueWriter> MakeValueWriter(ValueFormat format, FILE* out);

// How many terminal columns the UTF-8 text takes (wide characters two,
// combining marks none).
size_t DisplayWidth(const std::string& text);

// Prints rows of texts in aligned columns: each padded to the widest of its
// column (by display width) and two spaces, the last one not padded.
void PrintAligned(FILE* out, const std::vector<std::vector<std::string>>& rows);

// One script channel's value over the frames, for the plot.
struct PlotSeries {
    std::string label;
    std::deque<double> frames;   // frame numbers
    std::deque<double> values;   // NaN where the channel was gone
};

// The plot's series by channel label: a watched scene that is built again
// goes on drawing the lines of the channels it still has. With a window of
// N frames, only the points of the latest N frames are kept (those of a
// channel no longer in the scene go as well), so that a scene that runs
// for hours holds and draws no more than that.
class PlotData {
public:
    // `windowFrames` 0 keeps every frame.
    explicit PlotData(long windowFrames = 0) : window_(windowFrames) {}

    // The series of the label, made when it is new.
    size_t SeriesOf(const std::string& label);
    void Add(size_t series, long frame, const ValueCell& cell);
    const std::vector<PlotSeries>& Series() const { return series_; }

private:
    long window_;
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

// An SVG line chart of the series (800 x 400): time in seconds (frame /
// fps) across, the values up, one line and one legend entry a series.
// False with the reason when the file cannot be written.
bool WritePlot(const std::string& path, const std::string& title, const std::vector<PlotSeries>& series, double fps,
               std::string* reason);

}  // namespace tessark
