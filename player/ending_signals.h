// Signals that end the player. SIGTERM and SIGHUP (and SIGINT in remote
// mode) are noted here and end the player through its orderly exit, so that
// file headers are completed and the terminal is restored; SIGQUIT and SIGPIPE
// keep their default action but restore the terminal first. A signal that
// was ignored when the player started (nohup, background jobs) stays ignored.
#pragma once

#include <csignal>

namespace player {

// Installs the handlers; `interrupt_flag` is set too, so that the loops that
// wait end their wait at once.
void install_ending_signal_handlers(volatile sig_atomic_t* interrupt_flag);

// The number of the ending signal that arrived, or 0.
int ending_signal();

}  // namespace player
