// The HTTP client: GET requests over plain sockets or TLS, through a proxy
// when one is set, with redirects, Basic authentication and the ICY headers.
#pragma once

#include "url_display.h"

#include <cstdint>
#include <string>

namespace player {

// Content type classes (bits).
enum mime_class {
    MIME_AUDIO = 1,
    MIME_LIST = 2,
    MIME_M3U = 4,
    MIME_PLS = 8,
};

// What the last response said about the resource.
struct http_info {
    std::string content_type;
    std::string icy_name;
    std::string icy_url;
    int64_t icy_interval = 0;
    bool icy = false;             // an ICY status line or any icy- header: a live stream
    int status = 0;               // the status code, 0 when the line had none
    int64_t content_length = -1;  // -1 when not given
    int64_t range_start = -1;     // first byte of a partial answer (206), -1 when none
};

// Header and playlist lines longer than this end the request or the list.
constexpr size_t max_line_length = 64 * 1024;

// True for names the HTTP client opens ("http://" or "https://").
bool is_network_name(const char* name);

// Opens the resource: a descriptor positioned at the body (read it with
// transport_read, close it with transport_close), or -1 after the messages.
// A `resume_from` above 0 asks for the bytes from there on (a Range line).
int http_open(const std::string& url, http_info& info, int64_t resume_from = 0);

// The class bits of a content type, 0 when none matches.
int mime_classify(const std::string& type);

// Base64 with "=" padding.
std::string base64_encode(const std::string& text);

// The URL with its quoted spaces and a "/" after a bare host; false for a
// URL too long to handle.
bool url_normalise(const std::string& url, std::string& out);

// What one response asks for.
enum class http_response {
    body,
    redirect,
    failed
};

// Reads the status line and the header lines of one response to a request
// for `request_url`, storing the content type and ICY headers in `info`: the
// body follows, a redirect made `current` the new URL (`same_place` when it
// is the URL just asked for), or the request failed (reported).
http_response http_read_response(int fd, const std::string& request_url, http_info& info, std::string& current,
                                 bool& same_place);

// Result of reading one header line.
enum class line_status {
    ok,
    end_of_input,
    too_long
};

// Reads one line, up to and with its line feed, one byte at a time so that
// nothing after it is consumed.
line_status http_read_line(int fd, std::string& line);

}  // namespace player
