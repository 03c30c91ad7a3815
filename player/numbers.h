// Numbers read from text that a user or a program gives (option arguments,
// remote commands): the whole text must be the number, blanks around it
// aside, so that a typing error is reported instead of read as 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace player {

// A floating-point number that is finite; false for anything else.
bool parse_finite_number(std::string_view text, double& value);

// An integer in the given base (0: decimal, octal with a leading 0, or
// hexadecimal with 0x, as C reads them), with an optional sign; false for
// anything else. A value beyond 64 bits is limited to the 64-bit range.
bool parse_whole_number(std::string_view text, int base, int64_t& value);

}  // namespace player
