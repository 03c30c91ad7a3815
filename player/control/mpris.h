// The desktop's media-player interface (MPRIS) on the session bus: the
// player owns org.mpris.MediaPlayer2.sonivo (or, when another player has it,
// org.mpris.MediaPlayer2.sonivo.instancePID) at /org/mpris/MediaPlayer2. A
// thread of its own serves the bus; it reads the state the player publishes
// to the control hub and queues the requests that method calls and property
// writes make there.
#pragma once

#include <string>

namespace player {

// Connects to the session bus and takes a name: false, with the reason in
// `note`, when there is no bus or no name could be had (playback goes on).
bool mpris_start(std::string& note);
// Releases the name and ends the thread.
void mpris_stop();
bool mpris_running();
// The bus name taken (empty when not running).
std::string mpris_bus_name();

}  // namespace player
