// The character set of ICY texts that are not UTF-8 (--icy-charset): stream
// titles and station names converted from it to UTF-8 through iconv.
#pragma once

#include <string>
#include <string_view>

namespace player {

// Prepares the conversion from settings.icy_charset (in place of one made
// before): false when iconv does not know the name; true when it does or no
// name is set.
bool icy_charset_open();

// An ICY title or station name as valid UTF-8: kept when it is clean UTF-8;
// else converted from the --icy-charset set (a byte that is not in it
// becomes U+FFFD), or without one read as outside_text_utf8 does.
std::string icy_text_utf8(std::string_view text);

}  // namespace player
