// Reconnecting network input: a live stream (ICY) whose connection closes,
// fails or stalls, and a resource of known length that ends early, are
// asked for again. The new connection goes through http_open like the
// first one (redirects, proxy, authentication, certificate checks); a
// resource of known length asks for the rest with a Range line and skips
// what it already had when the server sends the whole again.
#include "reconnect.h"

#include "messages.h"
#include "settings.h"
#include "tls.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace player {

namespace {

// The stream kept across connections.
struct kept_stream {
    bool active = false;
    sonivo_handle* decoder = nullptr;
    int library_fd = -1;  // the descriptor the decoder was opened with
    int fd = -1;          // the connection in use
    std::string url;
    bool live = false;      // ICY: goes on at the live point
    int64_t length = -1;    // a resource's known length, -1 when live or unknown
    int64_t received = 0;   // body bytes handed on
    long icy_interval = 0;  // the metadata interval the decoder counts with
    int attempts = 0;       // since the last complete frame
    bool gave_up = false;
    bool stopped = false;  // by the user during a pause
};

kept_stream kept;
bool (*stop_check)() = nullptr;
void (*lost_notice)(const std::string&, int, long, double) = nullptr;

// The outcome of one attempt.
enum class attempt_result {
    connected,
    failed,  // try again after the next pause
    refused  // the server will not go on with the resource: give up
};

long long now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

bool user_stopped() { return stop_check && stop_check(); }

// Waits the pause, asking the stop check every 50 ms: false when the user
// stopped playback meanwhile.
bool pause_unless_stopped(long ms)
{
    const long long end = now_ms() + ms;
    for (;;) {
        if (user_stopped()) return false;
        const long long left = end - now_ms();
        if (left <= 0) return true;
        poll(nullptr, 0, int(std::min<long long>(left, 50)));
    }
}

// The stream ended as it should: a resource of known length read whole.
bool finished() { return kept.length >= 0 && kept.received >= kept.length; }

// Only a live stream or a resource of known length can go on: anything else
// cannot tell an early end from its end, nor where to go on.
bool resumable() { return kept.live || kept.length >= 0; }

// Reads and drops the bytes of the new response the decoder already had.
bool skip_received(int fd)
{
    char piece[16384];
    int64_t left = kept.received;
    while (left > 0) {
        const ssize_t got = transport_read(fd, piece, size_t(std::min<int64_t>(left, sizeof piece)));
        if (got <= 0) return false;
        left -= got;
    }
    return true;
}

// Makes the new response of a resource of known length go on at the byte
// the decoder needs next.
attempt_result position_resource(int fd, const http_info& info, std::string& why)
{
    if (info.status == 206) {
        if (info.range_start == kept.received) return attempt_result::connected;
        PLAYER_ERROR("the server resumed at byte %lli instead of %lli\n", static_cast<long long>(info.range_start),
                     static_cast<long long>(kept.received));
        return attempt_result::refused;
    }
    if (info.content_length != kept.length) {
        PLAYER_ERROR("the resource changed its length from %lli to %lli bytes\n", static_cast<long long>(kept.length),
                     static_cast<long long>(info.content_length));
        return attempt_result::refused;
    }
    if (skip_received(fd)) return attempt_result::connected;
    why = "connection lost while skipping what was played";
    return attempt_result::failed;
}

// Tells the decoder that the metadata count starts again with the new
// response of a live stream: false when the new response does not go on
// the way the stream began (metadata where there was none, or none).
bool restart_metadata(const http_info& info, std::string& why)
{
    const long interval = settings.icy_interval > 0 ? settings.icy_interval : long(info.icy_interval);
    if ((interval > 0) != (kept.icy_interval > 0)) {
        why = interval > 0 ? "the stream came back with metadata" : "the stream came back without metadata";
        return false;
    }
    if (interval > 0 && sonivo_icy_restart(kept.decoder, interval) != SONIVO_SUCCESS) {
        why = sonivo_last_error_text(kept.decoder);
        return false;
    }
    kept.icy_interval = interval;
    return true;
}

attempt_result connect_again(std::string& why)
{
    http_info info;
    const int fd = http_open(kept.url, info, kept.length >= 0 ? kept.received : 0);
    if (fd < 0) {
        // Range Not Satisfiable: the server will not go on with the resource.
        if (info.status == 416) return attempt_result::refused;
        why = info.status > 0 ? "the server answered " + std::to_string(info.status) : "no connection";
        return attempt_result::failed;
    }
    const int mime_bits = mime_classify(info.content_type);
    attempt_result result = attempt_result::connected;
    if (!info.content_type.empty() && !(settings.app_flags & APP_IGNORE_MIME) && !(mime_bits & MIME_AUDIO)) {
        why = "the server sent no audio";
        result = attempt_result::failed;
    } else if (kept.live) {
        if (!restart_metadata(info, why)) result = attempt_result::failed;
    } else {
        result = position_resource(fd, info, why);
    }
    if (result != attempt_result::connected) {
        transport_close(fd);
        return result;
    }
    transport_close(kept.fd);
    kept.fd = fd;
    return result;
}

// Connects again after the pauses: true with a new connection in use, false
// when the attempts are spent, the server refused or the user stopped.
bool reconnect(std::string why)
{
    for (;;) {
        if (kept.attempts >= settings.reconnect) {
            std::fprintf(stderr, "Connection lost: %s; giving up after %d attempt%s\n", why.c_str(), kept.attempts,
                         kept.attempts == 1 ? "" : "s");
            if (lost_notice) lost_notice(why, 0, settings.reconnect, 0);
            kept.gave_up = true;
            return false;
        }
        ++kept.attempts;
        const long pause = reconnect_pause_ms(kept.attempts);
        std::fprintf(stderr, "Connection lost: %s; reconnecting in %g s (attempt %d of %ld)\n", why.c_str(),
                     double(pause) / 1000, kept.attempts, settings.reconnect);
        if (lost_notice) lost_notice(why, kept.attempts, settings.reconnect, double(pause) / 1000);
        if (!pause_unless_stopped(pause)) {
            kept.stopped = true;
            return false;
        }
        switch (connect_again(why)) {
        case attempt_result::connected: return true;
        case attempt_result::refused: kept.gave_up = true; return false;
        case attempt_result::failed: break;
        }
        if (user_stopped()) {
            kept.stopped = true;
            return false;
        }
    }
}

std::string reason_of(ssize_t got, int error)
{
    if (got == 0) return "connection closed";
    if (error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK) return "stream timed out";
    return error ? std::strerror(error) : "read error";
}

}  // namespace

long reconnect_pause_ms(int attempt)
{
    long ms = 500;
    for (int i = 1; i < attempt && ms < 30000; ++i) ms *= 2;
    return std::min(ms, 30000L);
}

void reconnect_begin(sonivo_handle* decoder, int fd, const std::string& url, const http_info& info)
{
    kept = kept_stream{};
    kept.active = true;
    kept.decoder = decoder;
    kept.library_fd = kept.fd = fd;
    kept.url = url;
    kept.live = info.icy;
    kept.length = info.icy ? -1 : info.content_length;
    kept.icy_interval = settings.icy_interval > 0 ? settings.icy_interval : long(info.icy_interval);
}

ssize_t network_read(int fd, void* buffer, size_t count)
{
    if (!kept.active || fd != kept.library_fd) return transport_read(fd, buffer, count);
    for (;;) {
        errno = 0;
        const ssize_t got = transport_read(kept.fd, buffer, count);
        if (got > 0) {
            kept.received += got;
            return got;
        }
        if (count == 0 || finished() || !resumable() || settings.reconnect <= 0 || kept.stopped || kept.gave_up ||
            user_stopped())
            return got;
        // A stream given up on ends like one that ran out: the track is
        // marked failed by the player.
        if (!reconnect(reason_of(got, errno))) return 0;
    }
}

void network_frame_done()
{
    transport_frame_done();
    kept.attempts = 0;
}

void network_close(int fd)
{
    if (kept.active && fd == kept.library_fd) {
        transport_close(kept.fd);
        kept = kept_stream{};
        return;
    }
    transport_close(fd);
}

bool reconnect_gave_up() { return kept.gave_up; }

void reconnect_set_stop_check(bool (*user_stopped_check)()) { stop_check = user_stopped_check; }

void reconnect_set_notice(void (*notice)(const std::string& reason, int attempt, long attempts, double pause))
{
    lost_notice = notice;
}

}  // namespace player
