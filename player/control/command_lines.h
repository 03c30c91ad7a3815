// The remote-control input as lines: the bytes of successive reads joined
// and cut at their line ends, whatever the sizes of the reads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace player {

// A line may hold this many bytes (its line end not counted); a longer one
// is dropped whole.
constexpr size_t max_command_line = 65536;

// What one line of input is, for the one who handles it.
struct command_line_handler {
    std::function<void(std::string_view line)> line;  // a complete line, not empty
    std::function<void()> too_long;                   // a line over the limit, dropped
};

// The line being read across reads.
class command_lines {
public:
    // Cuts one read into lines: each CR or LF ends a line, the text before
    // the first line end joins what the reads before left unterminated, and
    // the text after the last one waits for the next read. Empty lines are
    // skipped.
    void add(std::string_view bytes, const command_line_handler& handler);
    // The end of the input: an unterminated last line is handled as a line.
    void finish(const command_line_handler& handler);
    // Drops an unterminated line.
    void clear();

private:
    void end_line(std::string_view tail, const command_line_handler& handler);

    std::string pending_;    // the unterminated line so far
    bool overlong_ = false;  // it passed the limit: dropped up to its line end
};

}  // namespace player
