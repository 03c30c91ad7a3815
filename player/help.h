// Help and version texts. Each print routine ends the program.
#pragma once

#include "getlopt.h"

#include <cstdio>
#include <span>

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
// Every option of the table, one line each on standard output, status 0:
// the short name ("-" for none), the long name with "--", and the argument
// ("none", "number" or "text"), then, for an option whose text is one of a
// fixed set (-e, -o), the values it takes. The bash completion is generated
// from it.
[[noreturn]] void print_option_list(std::span<const option_entry> table);

}  // namespace player
