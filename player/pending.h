// Stand-ins for features that the decoder library or later player parts do
// not provide yet. Each says on standard error that its feature is not
// available and then does nothing harmful.
#pragma once

#include <sonivo/sonivo.h>

#include <string>

namespace player {

// Warns about every set option whose feature cannot act yet.
void warn_about_pending_options();

// Remote control (-R): reports; the exit status to end with.
int run_remote_control(sonivo_handle* decoder);

}  // namespace player
