// Metadata text as the terminal can show it: UTF-8 passes through on a UTF-8
// terminal; elsewhere every non-ASCII character becomes one "*". Text in no
// declared code is made UTF-8 first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace player {

// What a control character from a file or stream is shown as.
constexpr char control_placeholder = '?';

// Text from a file, a stream or a file name made safe for a terminal: every
// C0 control (bytes below 0x20 and 0x7f) and every C1 control (U+0080 to
// U+009F in UTF-8, and the raw bytes 0x80 to 0x9f where the terminal is not
// UTF-8) becomes one placeholder, so that such text can neither move the
// cursor, change colours or titles, nor break a line of output.
std::string printable_text(std::string_view text);

// Converts UTF-8 text for the terminal (globals.utf8_terminal decides) and
// returns its display length: characters on a UTF-8 terminal, else bytes.
size_t terminal_text(std::string_view source, std::string& target);

// Text in no declared code (ID3v1 fields) as UTF-8: text that is valid
// UTF-8 is kept (a character cut by the end of the text after its first
// continuation byte is dropped), anything else is read as Latin-1.
std::string utf8_or_latin1(std::string_view bytes);

// A fixed-size ID3v1 field, the bytes up to the first zero, read as
// utf8_or_latin1 and converted for the terminal as terminal_text does;
// returns the display length.
size_t raw_field_text(const char* field, size_t size, std::string& target);

// A fixed-size ID3v1 field as UTF-8 of exactly `size` characters, for a
// remote reply: zero bytes become blanks, the text is read as
// utf8_or_latin1 and padded with blanks to the field's width.
std::string fixed_field_utf8(const char* field, size_t size);

// Text from a server in an undeclared code (ICY and HTTP header values,
// ICY titles) as valid UTF-8: kept when it is well-formed UTF-8 without C1
// controls, else read byte by byte as code page 1252. Show the result with
// printable_text or terminal_text, which filter its control characters.
std::string outside_text_utf8(std::string_view text);

}  // namespace player
