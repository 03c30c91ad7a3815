// The byte transport under the HTTP client and the decoder's reader: plain
// sockets and, when built with OpenSSL, TLS sessions on them. Every read
// waits at most the network timeout (--timeout) for data.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace player {

// True when this build speaks TLS.
bool tls_available();

// Makes TLS ready for an https:// name (shown in messages): loads OpenSSL on
// the first call. False after a message when the library cannot be loaded.
bool tls_ready(const std::string& shown_url);

// Runs the TLS handshake on a connected socket with server name indication,
// certificate and host-name verification against the system trust store
// (SSL_CERT_FILE / SSL_CERT_DIR honoured). 0 on success, -1 after an error
// message naming the host (the socket stays open; transport_close ends it).
int tls_start(int fd, const std::string& host);

// Reads like read(2) from a socket, a TLS session or any descriptor, waiting
// at most the timeout; a timeout prints "stream timed out" and gives -1.
// Also the read function the player installs in the decoder for network input.
ssize_t transport_read(int fd, void* buffer, size_t count);

// With `on`, every read from now on must be done within the network timeout
// in all (the status and header lines of one response); off again starts
// the body's stall clock.
void transport_set_deadline(bool on);

// A complete frame came from the input: the stall clock starts again. A body
// that keeps the player waiting for the timeout in all without giving a
// complete frame (a server dripping bytes) counts as stalled.
void transport_frame_done();

// Writes all of `count` bytes: true on success.
bool transport_write_all(int fd, const void* buffer, size_t count);

// Ends a TLS session on the descriptor, if any, and closes the descriptor.
void transport_close(int fd);

}  // namespace player
