// The JSON control interface: a Unix socket (--input-ipc-server) that several
// clients may use at once, one JSON object per line each way. A thread of
// its own serves the socket, so that requests are answered while the player
// waits on its input: it answers property reads from the state the player
// last published, checks commands and hands them to the player as requests,
// and sends the events the player posts and the changes of observed
// properties.
#pragma once

#include "control_hub.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace player {

// Starts serving a socket at `path`: false (the reason in `error`) when the
// path is refused or the socket cannot be made.
bool json_ipc_start(const std::string& path, std::string& error);
// Sends "shutdown" to every client, ends the thread, removes the socket.
void json_ipc_stop();
bool json_ipc_running();

// The reply to one request line, as the server sends it (without the line
// end), and the requests it leads to; for tests and the fuzz target.
// `observed` is the client's list of observed (id, property) pairs.
std::string json_ipc_answer(const std::string& line, const ipc_state& state,
                            std::vector<std::pair<int64_t, std::string>>& observed, std::vector<ipc_request>& requests);

}  // namespace player
