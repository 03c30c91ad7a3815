// Keeps the output from overwriting an input: the file the player writes is
// compared, by device and inode, with the files it reads.
#pragma once

#include <string>
#include <vector>

namespace player {

// Remembers which file the output goes to: the named file of -w, --au and
// --cdr (when it exists), or the descriptor of raw output. Call again once
// the output is open, so that a file created by the player is known too.
void note_output_file();

// True when `path` names the same regular file as the output.
bool is_output_file(const std::string& path);

// The first of the names that is the output file, or null.
const std::string* input_that_is_output(const std::vector<std::string>& names);

}  // namespace player
