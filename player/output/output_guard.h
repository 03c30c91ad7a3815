// Keeps the output from overwriting an input: the file the player writes is
// compared, by device and inode, with the files it reads.
#pragma once

#include <string>
#include <vector>

namespace player {

// Remembers which files the outputs go to: the named file of -w, --au and
// --cdr (when it exists) or the descriptor of raw output, and the stream
// dump's file. Call again once the outputs are open, so that files created by
// the player are known too.
void note_output_file();

// True when `path` names the same regular file as one of the outputs.
bool is_output_file(const std::string& path);

// The first of the names that is the output file, or null.
const std::string* input_that_is_output(const std::vector<std::string>& names);

}  // namespace player
