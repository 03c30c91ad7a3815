// URL splitting and connection set-up through the system resolver.
#include "resolver.h"

#include "messages.h"
#include "settings.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace player {

namespace {

// Offset of the text after the scheme, and the scheme's default port.
size_t after_scheme(const std::string& url, const char** default_port)
{
    *default_port = "80";
    if (url.compare(0, 7, "http://") == 0) return 7;
    if (url.compare(0, 8, "https://") == 0) {
        *default_port = "443";
        return 8;
    }
    // Without a known scheme the whole string counts as host, port and path, and the port stays
    // "80".
    return 0;
}

// The current flags are read first so that only O_NONBLOCK changes and the other status flags
// survive.
bool set_blocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Connect with the timeout: true when the socket is connected (and blocking
// again), false after the message.
bool connect_with_timeout(int fd, const addrinfo* address)
{
    if (!set_blocking(fd, false)) {
        PLAYER_ERROR("connection failed: %s\n", std::strerror(errno));
        return false;
    }
    // A non-blocking connect may finish at once; the socket then goes back to blocking mode
    // without a wait.
    if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) return set_blocking(fd, true);
    // EINPROGRESS is the normal answer here: the handshake goes on in the background and select
    // below waits for its end.
    if (errno != EINPROGRESS) {
        PLAYER_ERROR("connection failed: %s\n", std::strerror(errno));
        return false;
    }
    if (fd >= FD_SETSIZE) {  // select cannot watch it
        PLAYER_ERROR("connection failed: %s\n", std::strerror(EMFILE));
        return false;
    }
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(fd, &writable);
    timeval limit{};
    limit.tv_sec = settings.timeout;
    const int r = select(fd + 1, nullptr, &writable, nullptr, &limit);
    if (r < 0) {
        PLAYER_ERROR("error from select(): %s\n", std::strerror(errno));
        return false;
    }
    if (r == 0) {
        PLAYER_ERROR("connection timed out\n");
        return false;
    }
    // A socket turns writable when the connect fails as well as when it succeeds, so the outcome
    // has to be fetched from SO_ERROR.
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) pending = errno;
    if (pending != 0) {
        PLAYER_ERROR("connection error: %s\n", std::strerror(pending));
        return false;
    }
    return set_blocking(fd, true);
}

// Used when no timeout is set: the wait lasts as long as the system lets a connect take.
bool connect_blocking(int fd, const addrinfo* address)
{
    if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) return true;
    PLAYER_ERROR("connecton failed: %s\n", std::strerror(errno));
    return false;
}

}  // namespace

bool url_split(const std::string& url, url_parts& parts)
{
    parts = url_parts{};
    if (url.empty()) {
        PLAYER_ERROR("URL string is not good! (Programmer's fault!?)\n");
        return false;
    }
    const char* default_port = "80";
    size_t pos = after_scheme(url, &default_port);

    const size_t at = url.find('@', pos);
    const size_t slash = url.find('/', pos);
    if (at != std::string::npos && (slash == std::string::npos || slash > at)) {
        parts.has_auth = true;
        parts.auth = url.substr(pos, at - pos);
        pos = at + 1;
    }

    // The bracketed form is taken first because the colons inside an IPv6 address would otherwise
    // be read as the start of a port.
    if (pos < url.size() && url[pos] == '[') {
        const size_t close = url.find(']', pos);
        if (close == std::string::npos) {
            PLAYER_ERROR("Malformed IPv6 URL!\n");
            return false;
        }
        parts.host = url.substr(pos + 1, close - pos - 1);
        pos = close + 1;
    } else {
        // npos is the largest size_t, so min picks whichever delimiter exists, and npos remains
        // only when there is neither.
        const size_t end = std::min(url.find(':', pos), url.find('/', pos));
        parts.host = url.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? url.size() : end;
    }

    if (pos < url.size() && url[pos] == ':') {
        const size_t end = url.find('/', pos + 1);
        parts.port = url.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        pos = end == std::string::npos ? url.size() : end;
    } else {
        parts.port = default_port;
    }

    const size_t path_start = url.find('/', pos);
    parts.path = path_start == std::string::npos ? "/" : url.substr(path_start);
    return true;
}

namespace {

// One name lookup that the player may stop waiting for: the lookup itself
// cannot be cancelled, so it runs on a thread of its own that frees what it
// found when nobody takes it any more.
struct lookup {
    // Guards the fields below, which the waiting caller and the lookup thread share.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    int code = 0;
    addrinfo* found = nullptr;
};

constexpr int lookup_timed_out = 1;  // none of the EAI_* codes (they are not positive)

// getaddrinfo, bounded by the network timeout when one is set: 0 with
// *found set, an EAI_* code, or lookup_timed_out.
int resolve(const std::string& host, const std::string& port, const addrinfo& hints, addrinfo** found)
{
    if (settings.timeout <= 0) return getaddrinfo(host.c_str(), port.c_str(), &hints, found);
    // Shared ownership keeps the job alive for whichever side finishes last; after a timeout that
    // is the detached thread.
    auto job = std::make_shared<lookup>();
    try {
        // Everything is captured by value, since the caller's strings and hints may be gone while
        // the lookup still runs.
        std::thread([job, host, port, hints] {
            addrinfo* result = nullptr;
            const int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
            std::lock_guard<std::mutex> hold(job->lock);
            // The caller has left, so the result is freed here; otherwise ownership passes to the
            // caller through the job.
            if (job->abandoned) {
                if (code == 0) freeaddrinfo(result);
                return;
            }
            job->code = code;
            job->found = result;
            job->done = true;
            job->finished.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        return getaddrinfo(host.c_str(), port.c_str(), &hints, found);  // no thread: unbounded
    }
    std::unique_lock<std::mutex> hold(job->lock);
    // The predicate covers a lookup that finished before the wait began, as well as spurious
    // wake-ups.
    if (!job->finished.wait_for(hold, std::chrono::seconds(settings.timeout), [&] { return job->done; })) {
        // Set with the lock still held, so the thread either stored its result before this or sees
        // the flag and frees it.
        job->abandoned = true;
        return lookup_timed_out;
    }
    *found = job->found;
    return job->code;
}

}  // namespace

int net_connect(const std::string& host, const std::string& port)
{
    if (settings.verbose > 1) std::fprintf(stderr, "Note: Attempting new-style connection to %s\n", host.c_str());
    addrinfo hints{};
    // Both IPv4 and IPv6 addresses are wanted; the loop below takes the family from each result.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int code = resolve(host, port, hints, &found);
    if (code != 0) {
        PLAYER_ERROR("Resolving %s:%s: %s\n", host.c_str(), port.c_str(),
                     code == lookup_timed_out ? "name resolution timed out" : gai_strerror(code));
        return -1;
    }
    int fd = -1;
    for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // The timeout applies to each address anew: with 10 seconds and three silent addresses
        // this loop can take about 30, on top of the lookup.
        const bool connected = settings.timeout > 0 ? connect_with_timeout(fd, a) : connect_blocking(fd, a);
        if (!connected) {
            ::close(fd);
            // Back to -1 so that the loop condition lets the next address be tried, and so that a
            // closed descriptor is not returned.
            fd = -1;
        }
    }
    // Freed only after the loop, because the addresses passed to connect live inside this list.
    freeaddrinfo(found);
    if (fd < 0) PLAYER_ERROR("Cannot resolve/connect to %s:%s!\n", host.c_str(), port.c_str());
    return fd;
}

}  // namespace player
