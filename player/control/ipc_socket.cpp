// The JSON control interface's listening socket: path checks, creation with
// mode 0600, removal.
#include "ipc_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace player {

namespace {

bool fill_address(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a process accepts connections on the socket file at `address`.
bool someone_listens(const sockaddr_un& address)
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool listening = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return listening;
}

// The identity of the socket file this process made, to remove only that one.
struct made_file {
    dev_t device = 0;
    ino_t inode = 0;
};
made_file made;

}  // namespace

int ipc_socket_listen(const std::string& path, std::string& error)
{
    sockaddr_un address;
    if (!fill_address(path, address)) {
        error = "The socket path " + path + " is empty or too long.";
        return -1;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = "The socket path " + path + " exists and is not a socket: refusing to replace it.";
            return -1;
        }
        if (someone_listens(address)) {
            error = "Another process serves the socket " + path + ": refusing to replace it.";
            return -1;
        }
        // Left by a player that is gone.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = "Cannot remove the stale socket " + path + ": " + std::strerror(errno);
            return -1;
        }
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("Cannot make a socket: ") + std::strerror(errno);
        return -1;
    }
    // The socket file gets mode 0600 from the umask in force while it is bound.
    const mode_t old_mask = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_errno = errno;
    umask(old_mask);
    if (bound != 0 || listen(fd, 16) != 0) {
        error = "Cannot listen at " + path + ": " + std::strerror(bound != 0 ? bind_errno : errno);
        close(fd);
        return -1;
    }
    if (lstat(path.c_str(), &st) == 0) made = {st.st_dev, st.st_ino};
    return fd;
}

void ipc_socket_close(int fd, const std::string& path)
{
    if (fd < 0) return;
    close(fd);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == made.device && st.st_ino == made.inode)
        unlink(path.c_str());
    made = {};
}

}  // namespace player
