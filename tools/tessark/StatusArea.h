// The status lines of a watched run on a terminal: they stay at the
// bottom while the value table and the messages scroll above them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tessark {

class StatusArea {
public:
    // Whether stdout is a terminal that takes the sequences (not "dumb").
    static bool Possible();

    explicit StatusArea(FILE* out) : out_(out) {}
    ~StatusArea() { End(); }
    StatusArea(const StatusArea&) = delete;
    StatusArea& operator=(const StatusArea&) = delete;

    // Shows the lines (each cut to the terminal's width), drawn anew only
    // when they or the terminal's size changed. The first call makes room.
    void Show(const std::vector<std::string>& lines);
    // Gives the terminal its whole height back; the last lines stay shown
    // above the cursor.
    void End();

private:
    void Reserve(size_t count);

    FILE* out_;
    bool active_ = false;
    int rows_ = 0;
    int previousRows_ = 0;   // the height the last lines were drawn at
    int columns_ = 0;
    size_t reserved_ = 0;
    std::vector<std::string> shown_;
};

}  // namespace tessark
