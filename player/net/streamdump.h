// The stream dump (--streamdump): a byte-exact copy of everything the decoder
// reads from its input, written while it plays.
#pragma once

#include <sonivo/sonivo.h>

namespace player {

// Opens the dump file and installs the mirroring reader in the decoder:
// 0 when no dump is wanted or it is set up, -1 after the message.
int streamdump_open(sonivo_handle* decoder);
// Empties the dump file when the first track begins (once).
void streamdump_begin();
// True while a dump file is open.
bool streamdump_active();
void streamdump_close();

}  // namespace player
