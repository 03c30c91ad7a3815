// Credentials taken out of the process's argument strings, which other users
// see (ps, /proc/PID/cmdline), once the player has its own copies.
#pragma once

namespace player {

// Overwrites the user:password part of an http:// or https:// URL in the
// word with "*"; other words stay as they are.
void hide_url_credentials(char* word);

// Overwrites every byte of the text with "*".
void hide_whole_text(char* text);

}  // namespace player
