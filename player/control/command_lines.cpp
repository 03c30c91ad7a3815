// Joining and cutting the remote-control input into lines.
#include "command_lines.h"

namespace player {

namespace {

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

}  // namespace

void command_lines::end_line(std::string_view tail, const command_line_handler& handler)
{
    if (overlong_ || pending_.size() + tail.size() > max_command_line) {
        handler.too_long();
    } else if (pending_.empty()) {
        if (!tail.empty()) handler.line(tail);
    } else {
        pending_.append(tail);
        handler.line(pending_);
    }
    clear();
}

void command_lines::add(std::string_view bytes, const command_line_handler& handler)
{
    while (!bytes.empty()) {
        size_t end = 0;
        while (end < bytes.size() && !is_line_end(bytes[end])) ++end;
        if (end == bytes.size()) break;
        end_line(bytes.substr(0, end), handler);
        bytes.remove_prefix(end + 1);
    }
    // The unterminated rest waits, up to the limit; past it the line is
    // only remembered as too long.
    if (overlong_) return;
    if (pending_.size() + bytes.size() > max_command_line) {
        overlong_ = true;
        pending_.clear();
        return;
    }
    pending_.append(bytes);
}

void command_lines::finish(const command_line_handler& handler)
{
    if (overlong_ || !pending_.empty()) end_line({}, handler);
}

void command_lines::clear()
{
    pending_.clear();
    overlong_ = false;
}

}  // namespace player
