// Plain and TLS byte transport for network input, with the read timeout.
#include "tls.h"

#include "messages.h"
#include "settings.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

#ifdef SONIVO_HAVE_OPENSSL
#include "lazy_library.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#endif

namespace player {

namespace {

bool deadline_set = false;
timespec deadline{};
// Time spent waiting for body data since the last complete frame.
long long body_wait_ms = 0;

long long now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

long long timeout_ms() { return std::min<long>(settings.timeout, INT_MAX / 1000) * 1000LL; }

// What is left of the current bound in milliseconds (0 or less: passed): of
// the deadline set by transport_set_deadline, else of the time a body may
// make the player wait without giving a complete frame.
long long time_left_ms()
{
    if (deadline_set) return deadline.tv_sec * 1000LL + deadline.tv_nsec / 1000000 - now_ms();
    return timeout_ms() - body_wait_ms;
}

// Waits until the descriptor has data, within the bound: true when it has
// (or no timeout is set), false after the timeout message or a failed wait.
// A bound that has passed ends the stream even when data is waiting, so that
// a server that keeps sending cannot hold the player past it.
bool wait_readable(int fd)
{
    if (settings.timeout <= 0) return true;
    const long long left = time_left_ms();
    int r = 0;
    if (left > 0) {
        pollfd watch{fd, POLLIN, 0};
        const long long start = now_ms();
        r = poll(&watch, 1, int(std::min<long long>(left, INT_MAX)));
        if (!deadline_set) body_wait_ms += now_ms() - start;
    }
    if (r > 0) return true;
    if (r == 0) {
        PLAYER_ERROR("stream timed out\n");
        errno = ETIMEDOUT;
    }
    return false;
}

ssize_t plain_read(int fd, void* buffer, size_t count)
{
    if (!wait_readable(fd)) return -1;
    return ::read(fd, buffer, count);
}

}  // namespace

void transport_set_deadline(bool on)
{
    body_wait_ms = 0;
    deadline_set = on && settings.timeout > 0;
    if (!deadline_set) return;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += std::min<long>(settings.timeout, INT_MAX / 1000);
}

void transport_frame_done() { body_wait_ms = 0; }

#ifdef SONIVO_HAVE_OPENSSL

namespace {

// The OpenSSL functions the transport calls, looked up when the first
// https:// name is opened (libssl brings libcrypto, where the ERR_ and
// X509_ functions live). The macros SSL_CTX_set_min_proto_version and
// SSL_set_tlsext_host_name stand for the ctrl calls made below.
// clang-format off
#define SONIVO_OPENSSL_FUNCTIONS(F)     \
    F(ERR_clear_error)                  \
    F(ERR_error_string_n)               \
    F(ERR_get_error)                    \
    F(ERR_peek_error)                   \
    F(SSL_connect)                      \
    F(SSL_ctrl)                         \
    F(SSL_CTX_ctrl)                     \
    F(SSL_CTX_free)                     \
    F(SSL_CTX_new)                      \
    F(SSL_CTX_set_default_verify_paths) \
    F(SSL_CTX_set_verify)               \
    F(SSL_free)                         \
    F(SSL_get0_param)                   \
    F(SSL_get_error)                    \
    F(SSL_get_verify_result)            \
    F(SSL_new)                          \
    F(SSL_pending)                      \
    F(SSL_read)                         \
    F(SSL_set_fd)                       \
    F(SSL_write)                        \
    F(TLS_client_method)                \
    F(X509_verify_cert_error_string)    \
    F(X509_VERIFY_PARAM_set1_host)      \
    F(X509_VERIFY_PARAM_set1_ip_asc)    \
    F(X509_VERIFY_PARAM_set_hostflags)
// clang-format on

struct openssl_functions {
#define SONIVO_DECLARE(name) decltype(&::name) name = nullptr;
    SONIVO_OPENSSL_FUNCTIONS(SONIVO_DECLARE)
#undef SONIVO_DECLARE
};

lazy_library libssl{SONIVO_OPENSSL_SONAME};
openssl_functions openssl;

bool load_openssl()
{
    if (!libssl.open()) return false;
    static const bool resolved = [] {
        bool all = true;
#define SONIVO_RESOLVE(name) all = all && libssl.resolve(#name, openssl.name);
        SONIVO_OPENSSL_FUNCTIONS(SONIVO_RESOLVE)
#undef SONIVO_RESOLVE
        return all;
    }();
    return resolved;
}

struct tls_session {
    int fd;
    SSL* ssl;
};

std::vector<tls_session> sessions;
SSL_CTX* client_context = nullptr;

SSL* session_of(int fd)
{
    for (const auto& s : sessions)
        if (s.fd == fd) return s.ssl;
    return nullptr;
}

// The shared client context: peer verification against the default trust
// locations, which the environment variables SSL_CERT_FILE and
// SSL_CERT_DIR override.
SSL_CTX* context()
{
    if (client_context) return client_context;
    SSL_CTX* ctx = openssl.SSL_CTX_new(openssl.TLS_client_method());
    if (!ctx) return nullptr;
    openssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    openssl.SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (openssl.SSL_CTX_set_default_verify_paths(ctx) != 1) {
        openssl.SSL_CTX_free(ctx);
        return nullptr;
    }
    client_context = ctx;
    return ctx;
}

// Keeps SIGPIPE away while OpenSSL writes to a socket the peer may have
// closed: the signal is blocked for the call and a pending one is taken
// away afterwards, so the write fails with EPIPE instead of ending the player.
class sigpipe_guard {
public:
    sigpipe_guard()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~sigpipe_guard()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec none{};
            sigtimedwait(&pipe_, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    sigpipe_guard(const sigpipe_guard&) = delete;
    sigpipe_guard& operator=(const sigpipe_guard&) = delete;

private:
    sigset_t pipe_{}, old_{};
    bool was_pending_ = false;
};

bool is_address_literal(const std::string& host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Bounds every socket read and write of the handshake (and of partial TLS
// records later) by the timeout.
void bound_socket_calls(int fd)
{
    if (settings.timeout <= 0) return;
    timeval limit{};
    limit.tv_sec = std::min<long>(settings.timeout, INT_MAX);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Asks the library to check that the certificate names the host (or address).
bool expect_peer_name(SSL* ssl, const std::string& host)
{
    X509_VERIFY_PARAM* param = openssl.SSL_get0_param(ssl);
    if (is_address_literal(host)) return openssl.X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    // Server name indication goes only with names, never with addresses.
    if (openssl.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                         const_cast<char*>(host.c_str())) != 1)
        return false;
    openssl.X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return openssl.X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) == 1;
}

void report_handshake_failure(SSL* ssl, const std::string& host)
{
    const long verdict = openssl.SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK) {
        PLAYER_ERROR("TLS: certificate of %s not accepted: %s\n", host.c_str(),
                     openssl.X509_verify_cert_error_string(verdict));
        return;
    }
    const unsigned long code = openssl.ERR_get_error();
    if (code) {
        char text[256];
        openssl.ERR_error_string_n(code, text, sizeof text);
        PLAYER_ERROR("TLS: handshake with %s failed: %s\n", host.c_str(), text);
    } else {
        PLAYER_ERROR("TLS: handshake with %s failed: %s\n", host.c_str(),
                     errno == EAGAIN || errno == EWOULDBLOCK ? "timed out" : "connection closed");
    }
}

}  // namespace

bool tls_available() { return true; }

bool tls_ready(const std::string& shown_url)
{
    if (load_openssl()) return true;
    PLAYER_ERROR("https:// needs OpenSSL, which could not be loaded (%s): cannot open %s\n", libssl.failure().c_str(),
                 shown_url.c_str());
    return false;
}

int tls_start(int fd, const std::string& host)
{
    openssl.ERR_clear_error();
    SSL_CTX* ctx = context();
    SSL* ssl = ctx ? openssl.SSL_new(ctx) : nullptr;
    if (!ssl) {
        PLAYER_ERROR("TLS: cannot set up a session for %s (no trust store or out of memory)\n", host.c_str());
        return -1;
    }
    bound_socket_calls(fd);
    if (openssl.SSL_set_fd(ssl, fd) != 1 || !expect_peer_name(ssl, host)) {
        PLAYER_ERROR("TLS: cannot set up a session for %s\n", host.c_str());
        openssl.SSL_free(ssl);
        return -1;
    }
    int connected = 0;
    {
        const sigpipe_guard guard;
        connected = openssl.SSL_connect(ssl);
    }
    if (connected != 1) {
        report_handshake_failure(ssl, host);
        openssl.SSL_free(ssl);
        return -1;
    }
    sessions.push_back({fd, ssl});
    return 0;
}

ssize_t transport_read(int fd, void* buffer, size_t count)
{
    SSL* ssl = session_of(fd);
    if (!ssl) return plain_read(fd, buffer, count);
    if (count == 0) return 0;
    // Bytes the library already holds need no wait on the socket.
    if (openssl.SSL_pending(ssl) == 0 && !wait_readable(fd)) return -1;
    openssl.ERR_clear_error();
    const int r = openssl.SSL_read(ssl, buffer, int(std::min<size_t>(count, INT_MAX)));
    if (r > 0) return r;
    switch (openssl.SSL_get_error(ssl, r)) {
    case SSL_ERROR_ZERO_RETURN: return 0;
    case SSL_ERROR_SYSCALL:
        // The peer closed without a TLS close notice: the end of the stream.
        if (openssl.ERR_peek_error() == 0 && (r == 0 || errno == 0)) return 0;
        if (errno == EAGAIN || errno == EWOULDBLOCK) PLAYER_ERROR("stream timed out\n");
        return -1;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: PLAYER_ERROR("stream timed out\n"); return -1;
    default: {
        const unsigned long code = openssl.ERR_get_error();
        // An unexpected end of file is how OpenSSL 3 names a close without notice.
        if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return 0;
        char text[256];
        openssl.ERR_error_string_n(code, text, sizeof text);
        PLAYER_ERROR("TLS: read failed: %s\n", text);
        return -1;
    }
    }
}

bool transport_write_all(int fd, const void* buffer, size_t count)
{
    const char* p = static_cast<const char*>(buffer);
    SSL* ssl = session_of(fd);
    const sigpipe_guard guard;
    while (count > 0) {
        const ssize_t w =
            ssl ? openssl.SSL_write(ssl, p, int(std::min<size_t>(count, INT_MAX))) : ::send(fd, p, count, MSG_NOSIGNAL);
        if (w <= 0) {
            if (!ssl && w < 0 && errno == EINTR) continue;
            return false;
        }
        p += w;
        count -= size_t(w);
    }
    return true;
}

void transport_close(int fd)
{
    if (fd < 0) return;
    for (auto it = sessions.begin(); it != sessions.end(); ++it)
        if (it->fd == fd) {
            openssl.SSL_free(it->ssl);
            sessions.erase(it);
            break;
        }
    ::close(fd);
}

#else  // built without OpenSSL

bool tls_available() { return false; }

bool tls_ready(const std::string&) { return false; }

int tls_start(int, const std::string& host)
{
    PLAYER_ERROR("https:// is not supported: this sonivo was built without TLS (OpenSSL); cannot reach %s\n",
                 host.c_str());
    return -1;
}

ssize_t transport_read(int fd, void* buffer, size_t count) { return plain_read(fd, buffer, count); }

bool transport_write_all(int fd, const void* buffer, size_t count)
{
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        const ssize_t w = ::send(fd, p, count, MSG_NOSIGNAL);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            return false;
        }
        p += w;
        count -= size_t(w);
    }
    return true;
}

void transport_close(int fd)
{
    if (fd >= 0) ::close(fd);
}

#endif

}  // namespace player
