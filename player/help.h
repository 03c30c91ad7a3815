// Help and version texts. Each print routine ends the program.
#pragma once

#include <cstdio>

namespace player {

// The three-line version banner.
void print_banner(std::FILE* out);

// The short help: on standard error after "You made some mistake..." with the
// error flag (status 1), else on standard output (status 0).
[[noreturn]] void print_usage(bool error);
// The long help on standard output, status 0.
[[noreturn]] void print_long_help();
// "sonivo VERSION" on standard output, status 0.
[[noreturn]] void print_version();
// The program's version text (also in the HTTP User-Agent line).
const char* version_text();

}  // namespace player
