// The listening Unix socket of the JSON control interface: made with mode
// 0600 at a path that holds nothing, or only the socket of a player that is
// gone; removed at exit.
#pragma once

#include <string>

namespace player {

// Listens at `path`: the descriptor, or -1 with `error` set when the path is
// taken (a file that is not a socket, or a socket another process serves) or
// the socket cannot be made. A socket file nobody answers on is replaced.
int ipc_socket_listen(const std::string& path, std::string& error);

// Closes the listening socket and removes its file, if it is still the one
// this process made.
void ipc_socket_close(int fd, const std::string& path);

}  // namespace player
