// Terminal control keys: key mode on standard input, the keys (and SIGUSR1,
// SIGUSR2 standing for two of them) and the per-frame key poll. Calls the
// decoder, the display units and the player through control_seam.h.
#pragma once

#include <sonivo/sonivo.h>

namespace player {

// Switches standard input to key mode (once, before the playlist loop).
void term_init();
// Puts the terminal attributes back as they were (at exit).
void term_restore();
// The line that says how to get the key listing (before each track's title),
// when key mode was set up.
void term_hint();
// After every frame: reads and acts on the keys waiting, holds playback while
// stopped, runs the loop mode, and applies the collected seek.
void term_control(sonivo_handle* decoder);

// Whether playback is stopped (the "s" key), and stopping or restarting it
// as that key does (nothing when it already is so).
bool term_paused();
void term_set_paused(bool paused);

// For a pause inside a decoder read (a reconnect): reads the keys typed;
// quit, next and previous act at once (true: the track ends), the others
// are held for the next term_control.
bool term_stop_pending();

// Acts on one key as if it had been pressed (what handle_keys does with each
// key it reads); for tests and the per-frame poll.
void term_handle_key(sonivo_handle* decoder, char key);

}  // namespace player
