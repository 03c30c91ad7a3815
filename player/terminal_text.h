// Metadata text as the terminal can show it: UTF-8 passes through on a UTF-8
// terminal; elsewhere every non-ASCII character becomes one "*".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace player {

// Converts UTF-8 text for the terminal (globals.utf8_terminal decides) and
// returns its display length: characters on a UTF-8 terminal, else bytes.
size_t terminal_text(std::string_view source, std::string& target);

// A fixed-size ID3v1 field in an undeclared 8-bit code: the bytes up to the
// first zero. On a UTF-8 terminal every byte of 0x80 or above becomes "*",
// as it would not be valid UTF-8. Returns the byte length.
size_t raw_field_text(const char* field, size_t size, std::string& target);

}  // namespace player
