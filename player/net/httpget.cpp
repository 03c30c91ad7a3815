// HTTP/1.0 GET with the player's header lines, over plain sockets or TLS,
// directly or through a proxy (an absolute target for http://, a CONNECT
// tunnel for https://), following up to 20 redirects.
#include "httpget.h"

#include "help.h"
#include "icy_charset.h"
#include "messages.h"
#include "resolver.h"
#include "settings.h"
#include "terminal_text.h"
#include "tls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace player {

namespace {

// Counts redirects followed, not requests made: http_open may send 21 requests, and gives up when
// the 21st answer is a redirect as well.
constexpr int max_redirects = 20;
// Compared with the URL as given, before url_normalise turns each blank into three characters, so
// the normalised text can be longer than this.
constexpr size_t max_url_length = 1431655764;

// Content types of the three classes, in the order they are matched.
struct mime_entry {
    // Matched without regard to case by mime_classify, and also sent as it stands in the Accept
    // line.
    const char* type;
    // Playlist types carry two bits, MIME_LIST for the class and a second one for the format;
    // audio types carry one.
    int bits;
};

// Serves two purposes: mime_classify looks types up in it, and accept_line offers every entry to
// the server. Adding a type therefore changes the request that is sent as well.
constexpr mime_entry mime_table[] = {
    {"audio/mpeg", MIME_AUDIO},
    {"audio/x-mpeg", MIME_AUDIO},
    {"audio/mp3", MIME_AUDIO},
    {"audio/x-mp3", MIME_AUDIO},
    {"audio/mpeg3", MIME_AUDIO},
    {"audio/x-mpeg3", MIME_AUDIO},
    {"audio/mpg", MIME_AUDIO},
    {"audio/x-mpg", MIME_AUDIO},
    {"audio/x-mpegaudio", MIME_AUDIO},
    {"application/octet-stream", MIME_AUDIO},
    {"audio/mpegurl", MIME_LIST | MIME_M3U},
    {"audio/mpeg-url", MIME_LIST | MIME_M3U},
    {"audio/x-mpegurl", MIME_LIST | MIME_M3U},
    {"audio/x-scpls", MIME_LIST | MIME_PLS},
    {"audio/scpls", MIME_LIST | MIME_PLS},
    {"application/pls", MIME_LIST | MIME_PLS},
    {"application/x-scpls", MIME_LIST | MIME_PLS},
};

// A text shorter than the prefix does not match, because the comparison then meets its terminating
// zero against a prefix character. No length check is needed first.
bool starts_with_nocase(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool is_https(const std::string& url) { return starts_with_nocase(url, "https://"); }

// Length of the scheme part ("http://", "https://") the URL begins with, or 0.
size_t scheme_length(const std::string& url)
{
    if (starts_with_nocase(url, "http://")) return 7;
    if (starts_with_nocase(url, "https://")) return 8;
    return 0;
}

// Cuts at the first CR or LF; a text with neither comes back whole. Callers also use the length of
// the result to find the line end they cut off: for "abc\r\n" it is 3, and substr(3) gives the
// "\r\n" back.
std::string without_line_end(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// A proxy decision, made once per run for each scheme.
struct proxy_choice {
    // Set before the settings are looked at, so the environment is consulted once per scheme and
    // not again for each redirect.
    bool decided = false;
    // While this is false, host and port are empty and the connection goes straight to the host of
    // the URL.
    bool used = false;
    std::string host, port;
};

// Kept for the whole run. http_open picks one of the two on every pass, so a redirect from http to
// https switches to the other choice.
proxy_choice http_proxy, https_proxy;

// The first variable that is set wins, even when its value is empty. An empty https_proxy thus
// hides HTTPS_PROXY and means no proxy. The pointer belongs to the environment; decide_proxy
// copies the text at once.
const char* first_variable(std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (const char* v = std::getenv(n)) return v;
    return nullptr;
}

// Decides whether requests for the scheme go through a proxy: false when the
// proxy setting cannot be used (after the message).
bool decide_proxy(bool tls, proxy_choice& choice)
{
    if (choice.decided) return true;
    choice.decided = true;
    // The setting comes before the environment and applies to both schemes. The value "none" turns
    // the proxy off even when a variable names one.
    std::string text = settings.proxy;
    if (text.empty()) {
        const char* v = tls ? first_variable({"https_proxy", "HTTPS_PROXY"})
                            : first_variable({"MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY"});
        if (!v) return true;
        text = v;
    }
    if (text.empty() || text == "none") return true;
    url_parts parts;
    if (!url_split(text, parts)) {
        PLAYER_ERROR("splitting proxy URL\n");
        return false;
    }
    choice.used = true;
    choice.host = parts.host;
    choice.port = parts.port;
    if (settings.verbose > 1) std::fprintf(stderr, "Note: Using proxy %s\n", choice.host.c_str());
    return true;
}

// The URL without its user:password part: the absolute target sent to a
// proxy carries the credentials only in the Authorization line.
std::string without_credentials(const std::string& url)
{
    const size_t start = scheme_length(url);
    const size_t at = url.find('@', start);
    const size_t slash = url.find('/', start);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

// "host:port" for Host lines and CONNECT, with brackets around IPv6 literals.
std::string host_and_port(const std::string& host, const std::string& port, bool with_port)
{
    // A colon inside the host marks an IPv6 literal, whose brackets keep its colons apart from the
    // port: "::1" with port 8000 becomes "[::1]:8000".
    std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (with_port) text += ":" + port;
    return text;
}

std::string accept_line()
{
    std::string line = "Accept: ";
    for (const auto& m : mime_table) line += std::string(m.type) + ", ";
    return line + "*/*\r\n";
}

// The request text after "GET target".
std::string request_lines(const std::string& host_line, const std::string& credentials, int64_t resume_from)
{
    // Starts with the blank that separates the target from the protocol. Asking as HTTP/1.0 means
    // the server should not answer with a chunked body, so what follows the headers can be read as
    // plain data.
    std::string r = " HTTP/1.0\r\nUser-Agent: sonivo/";
    r += version_text();
    r += "\r\nHost: " + host_line + "\r\n";
    r += accept_line();
    // A value of 1 asks a stream server to mix title blocks into the audio; the spacing it then
    // announces arrives as icy-metaint.
    r += settings.icy_meta ? "Icy-MetaData: 1\r\n" : "Icy-MetaData: 0\r\n";
    if (!credentials.empty()) r += "Authorization: Basic " + base64_encode(credentials) + "\r\n";
    // An open-ended range: 5000 gives "Range: bytes=5000-", everything from that byte on. Zero
    // asks for the whole resource with no Range line. Where the server really starts is read back
    // from Content-Range.
    if (resume_from > 0) r += "Range: bytes=" + std::to_string(resume_from) + "-\r\n";
    // The empty line ends the request headers; without it the server would go on waiting for more.
    return r + "\r\n";
}

// The request as shown at verbosity 3: without the Authorization value.
std::string request_for_display(const std::string& request)
{
    const char* name = "Authorization: ";
    const size_t at = request.find(name);
    if (at == std::string::npos) return request;
    const size_t end = request.find("\r\n", at);
    // Only the value is left out; the header name and the following lines remain, so the display
    // still shows that credentials were sent. The search for the line end succeeds because
    // request_lines ends that header with one.
    return request.substr(0, at + std::strlen(name)) + request.substr(end);
}

bool header_value(const std::string& line, const char* name, std::string& value)
{
    const size_t n = std::strlen(name);
    // The colon has to follow the name directly, so "icy-name" does not match a longer header that
    // merely begins with it. The length is checked before line[n] is read.
    if (strncasecmp(line.c_str(), name, n) != 0 || line.size() <= n || line[n] != ':') return false;
    size_t start = n + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    // Blanks before the value and the line end after it are dropped: "icy-metaint: 16000\r\n"
    // yields "16000". value is left untouched when the name does not match.
    value = without_line_end(line.substr(start));
    return true;
}

// Reads one response line; false after the messages.
bool read_response_line(int fd, std::string& line)
{
    switch (http_read_line(fd, line)) {
    case line_status::ok:
        if (settings.verbose > 2) {
            const std::string text = without_line_end(line);
            // Only the text goes through the display filters. The line end is appended separately,
            // as otherwise it would be treated like any other control character and the output
            // would not break there.
            std::fprintf(stderr, "HTTP in: %s%s", printable_text(outside_text_utf8(text)).c_str(),
                         line.substr(text.size()).c_str());
        }
        return true;
    case line_status::too_long: PLAYER_ERROR("HTTP response line exceeds max. length\n"); return false;
    // http_read_line has already reported the read error; the message after the switch adds that
    // the response could not be completed.
    case line_status::end_of_input: break;
    }
    PLAYER_ERROR("readstring failed\n");
    return false;
}

// The new URL a Location value leads to from the current one.
std::string resolve_location(const std::string& current, const std::string& value)
{
    // A value with its own scheme replaces the current URL entirely. The cases below build one
    // from the current URL.
    if (scheme_length(value) > 0) return value;
    std::fputs("NOTE: no complete URL in redirect, constructing one\n", stderr);
    const size_t scheme = scheme_length(current);
    if (!value.empty() && value[0] == '/') {
        const size_t slash = current.find('/', scheme);
        return current.substr(0, slash) + value;
    }
    const size_t last = current.rfind('/');
    return (last == std::string::npos || last < scheme ? current + "/" : current.substr(0, last + 1)) + value;
}

// What http_open carries from one request to the next. http_read_response updates current and
// host_without_port through references, and credentials is emptied once it has been used.
struct request_state {
    std::string current;      // the URL to request next
    std::string credentials;  // of the URL, used for the first request only
    // Set when a redirect leads back to the URL just requested; the retry then sends its Host line
    // without the port.
    bool host_without_port = false;
};

}  // namespace

// Reads the status line and the headers up to the empty line, filling info on the way. For a
// redirect it leaves the next URL in current. On body the descriptor stands at the first byte of
// the content. It does not close the descriptor on any outcome; http_open does that.
http_response http_read_response(int fd, const std::string& request_url, http_info& info, std::string& current,
                                 bool& same_place)
{
    using response = http_response;
    std::string line;
    if (!read_response_line(fd, line)) return response::failed;
    bool redirect_expected = false;
    const size_t space = line.find(' ');
    // Stream servers may answer "ICY 200 OK" in place of an HTTP version. The status is parsed
    // after the first blank, so both forms work alike.
    if (starts_with_nocase(line, "ICY ")) info.icy = true;
    if (space != std::string::npos) info.status = std::atoi(line.c_str() + space + 1);
    if (space != std::string::npos) {
        if (space + 1 >= line.size()) {
            PLAYER_ERROR("Too short response,\n");
            return response::failed;
        }
        const char code = line[space + 1];
        // Only the first digit decides: 3 means a Location is expected, 2 goes on to the headers,
        // and anything else ends the request with the server's reason shown. 206 for a resumed
        // transfer therefore counts as success.
        if (code == '3')
            redirect_expected = true;
        else if (code != '2') {
            // The server's words, with control characters (but the line end) made visible.
            const std::string reason = without_line_end(line.substr(space + 1));
            std::fprintf(stderr, "HTTP request failed: %s%s",
                         printable_text(outside_text_utf8(url_for_display(reason))).c_str(),
                         line.substr(space + 1 + reason.size()).c_str());
            return response::failed;
        }
    }
    bool have_location = false;
    for (;;) {
        if (!read_response_line(fd, line)) return response::failed;
        // The empty line ends the headers, with or without a CR. line[0] exists because a line
        // read successfully contains at least its newline.
        if (line[0] == '\r' || line[0] == '\n') break;
        std::string value;
        if (starts_with_nocase(line, "Location: ")) {
            const std::string target = resolve_location(current, without_line_end(line.substr(10)));
            // Once on https, a redirect may not fall back to http, since the request with its
            // headers would then travel unencrypted. The check comes before current is changed.
            if (redirect_expected && is_https(current) && !is_https(target) && scheme_length(target) > 0) {
                PLAYER_ERROR("refusing the redirect from https to %s: it would send the request in clear\n",
                             printable_text(outside_text_utf8(url_for_display(target))).c_str());
                return response::failed;
            }
            current = target;
            same_place = false;
            // Compared with the URL that was actually requested, not with the old value of
            // current, which may lack the scheme that http_open added.
            if (current == request_url) {
                PLAYER_WARNING("relocated to very same place! trying request again without host port\n");
                same_place = true;
            }
            have_location = true;
        } else if (header_value(line, "content-type", value)) {
            info.content_type = outside_text_utf8(value);
        } else if (header_value(line, "icy-name", value)) {
            info.icy_name = icy_text_utf8(value);
        } else if (header_value(line, "icy-url", value)) {
            info.icy_url = outside_text_utf8(value);
        } else if (header_value(line, "icy-metaint", value)) {
            info.icy_interval = std::strtoll(value.c_str(), nullptr, 10);
        } else if (header_value(line, "content-length", value)) {
            info.content_length = std::strtoll(value.c_str(), nullptr, 10);
        } else if (header_value(line, "content-range", value)) {
            // "bytes first-last/total"
            if (starts_with_nocase(value, "bytes ")) info.range_start = std::strtoll(value.c_str() + 6, nullptr, 10);
        }
        // Stands apart from the chain above so that it also applies to the icy- headers handled
        // there. One such header marks the stream as ICY even when the status line was plain HTTP.
        if (starts_with_nocase(line, "icy-")) info.icy = true;
    }
    if (!redirect_expected) return response::body;
    if (!have_location) {
        PLAYER_ERROR("Server meant to redirect but failed to provide a location!\n");
        return response::failed;
    }
    return response::redirect;
}

namespace {

// The proxy's answer to CONNECT: true for success with its headers read.
bool read_tunnel_answer(int fd, const std::string& authority)
{
    std::string line;
    if (!read_response_line(fd, line)) return false;
    const size_t space = line.find(' ');
    // Only a 2xx answer opens the tunnel. In "HTTP/1.0 200 OK" the blank is at 8 and the digit
    // tested is at 9.
    if (space == std::string::npos || space + 1 >= line.size() || line[space + 1] != '2') {
        PLAYER_ERROR("proxy refused the tunnel to %s: %s\n", authority.c_str(),
                     printable_text(outside_text_utf8(without_line_end(line))).c_str());
        return false;
    }
    // The proxy's headers have to be read up to the empty line, because the next bytes on this
    // connection belong to the TLS handshake.
    do {
        if (!read_response_line(fd, line)) return false;
    } while (line[0] != '\r' && line[0] != '\n');
    return true;
}

// Opens a CONNECT tunnel through the proxy to host:port: true when the
// proxy answered with success and its headers are read.
bool open_tunnel(int fd, const std::string& authority)
{
    // The authority includes the port, as CONNECT needs one even when it is the default for https.
    const std::string request = "CONNECT " + authority + " HTTP/1.0\r\nHost: " + authority + "\r\n\r\n";
    if (settings.verbose > 2) std::fprintf(stderr, "HTTP request:\n%s\n", request.c_str());
    if (!transport_write_all(fd, request.data(), request.size())) {
        PLAYER_ERROR("write: socket closed unexpectedly\n");
        return false;
    }
    transport_set_deadline(true);
    // The result is held in a variable so that the deadline is lifted on success and failure alike
    // before returning.
    const bool answered = read_tunnel_answer(fd, authority);
    transport_set_deadline(false);
    return answered;
}

// Connects for one request: to the proxy or the host, through a tunnel and
// TLS for https. The descriptor and the request target, or -1.
int connect_for_request(const std::string& request_url, const url_parts& parts, bool tls, const proxy_choice& proxy,
                        std::string& target, std::string& host_line, bool host_without_port)
{
    // From here on host and port name the machine to connect to, while parts keeps naming the
    // server the request is meant for.
    const std::string& host = proxy.used ? proxy.host : parts.host;
    const std::string& port = proxy.used ? proxy.port : parts.port;
    const int fd = net_connect(host, port);
    if (fd < 0) {
        PLAYER_ERROR("Unable to establish connection to %s\n", host.c_str());
        return -1;
    }
    if (proxy.used && !tls) {
        // A proxy for plain http needs the absolute URL to know where to go. In the other cases
        // the server itself reads the request, so the path is enough.
        target = without_credentials(request_url);
        host_line = host_and_port(proxy.host, proxy.port, !host_without_port);
        return fd;
    }
    target = parts.path;
    host_line = host_and_port(parts.host, parts.port, !host_without_port);
    // The order matters: the tunnel has to stand before TLS starts, and the handshake is made with
    // the host of the URL, not with the proxy. The short-circuit skips tls_start after a refused
    // tunnel.
    if (tls && ((proxy.used && !open_tunnel(fd, host_and_port(parts.host, parts.port, true))) ||
                tls_start(fd, parts.host) != 0)) {
        // Closed here because the caller receives only -1 and could not do it.
        transport_close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Matches lower-case schemes only, unlike scheme_length. The name must not be null.
bool is_network_name(const char* name)
{
    return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0;
}

bool url_normalise(const std::string& url, std::string& out)
{
    if (url.size() > max_url_length) {
        PLAYER_ERROR("URL too long. Skipping...\n");
        return false;
    }
    out.clear();
    for (char c : url) {
        // A raw blank would end the target within the request line. Other characters, including
        // existing percent escapes, pass through unchanged.
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    const size_t from = url.compare(0, 7, "http://") == 0 ? 7 : url.compare(0, 8, "https://") == 0 ? 8 : 0;
    if (out.find('/', from) == std::string::npos) out += '/';
    return true;
}

int mime_classify(const std::string& type)
{
    const size_t semicolon = type.find(';');
    // Parameters after the semicolon do not take part in the match. Without one, substr gets npos
    // and copies the whole type.
    const std::string compared = type.substr(0, semicolon);
    if (semicolon != std::string::npos)
        std::fprintf(stderr, "Warning: additional info in content-type ignored (%s)\n",
                     printable_text(type.substr(semicolon + 1)).c_str());
    for (const auto& m : mime_table) {
        const bool match = semicolon != std::string::npos ? strncasecmp(m.type, compared.c_str(), compared.size()) == 0
                                                          : strcasecmp(m.type, compared.c_str()) == 0;
        if (match) return m.bits;
    }
    // Zero means that the type belongs to none of the classes.
    return 0;
}

std::string base64_encode(const std::string& text)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for texts shorter than two bytes.
    // Three bytes become four characters: "Man" gives "TWFu".
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v =
            unsigned(uint8_t(text[i])) << 16 | unsigned(uint8_t(text[i + 1])) << 8 | uint8_t(text[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
    }
    // One or two bytes may be left over. The missing bits are zero and the group is filled up to
    // four characters: "M" gives "TQ==", "Ma" gives "TWE=".
    if (i < text.size()) {
        unsigned v = unsigned(uint8_t(text[i])) << 16;
        if (i + 1 < text.size()) v |= unsigned(uint8_t(text[i + 1])) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < text.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

line_status http_read_line(int fd, std::string& line)
{
    line.clear();
    for (;;) {
        char c = 0;
        // Read byte by byte so that nothing beyond the newline is requested: what follows the last
        // header is content or, in a tunnel, the TLS handshake.
        const ssize_t r = transport_read(fd, &c, 1);
        if (r <= 0) {
            PLAYER_ERROR("Error reading from socket or unexpected EOF.\n");
            return line_status::end_of_input;
        }
        line += c;
        if (c == '\n') return line_status::ok;
        // Tested after the newline check, so a line whose newline is exactly the last permitted
        // character still counts as complete.
        if (line.size() >= max_line_length) return line_status::too_long;
    }
}

// Returns a descriptor positioned at the start of the content, which the caller then owns, or -1
// with the connection closed. Each pass of the loop makes one connection and one request; a
// redirect closes it and starts over with the new URL.
int http_open(const std::string& url, http_info& info, int64_t resume_from)
{
    request_state state;
    if (!url_normalise(url, state.current)) {
        PLAYER_ERROR("Apparently, I ran out of memory or had some bad input data...\n");
        return -1;
    }
    url_parts first;
    if (!url_split(state.current, first)) {
        PLAYER_ERROR("Apparently, I ran out of memory or had some bad input data...\n");
        return -1;
    }
    // Taken from the original URL only. Credentials within a redirect target are not used.
    state.credentials = first.auth;
    for (int redirects = 0;; ++redirects) {
        // A copy is needed, as http_read_response overwrites state.current and compares the new
        // value with this one.
        const std::string request_url =
            (scheme_length(state.current) ? "" : "http://") + without_line_end(state.current);
        const bool tls = is_https(request_url);
        proxy_choice& proxy = tls ? https_proxy : http_proxy;
        if (!decide_proxy(tls, proxy)) return -1;
        url_parts parts;
        if (!url_split(request_url, parts)) {
            PLAYER_ERROR("Apparently, I ran out of memory or had some bad input data...\n");
            return -1;
        }
        // The TLS checks come before the connection is opened, so these failures have no
        // descriptor to close.
        if (tls && !tls_available()) {
            PLAYER_ERROR("https:// is not supported: this sonivo was built without TLS (OpenSSL); cannot open %s\n",
                         url_for_display(request_url).c_str());
            return -1;
        }
        if (tls && !tls_ready(url_for_display(request_url))) return -1;
        std::string target, host_line;
        const int fd = connect_for_request(request_url, parts, tls, proxy, target, host_line, state.host_without_port);
        if (fd < 0) return -1;

        // Credentials in the URL take precedence over globals.auth for the first request.
        const std::string credentials = !state.credentials.empty() ? state.credentials : globals.auth;
        state.credentials.clear();  // later requests carry only the --auth credentials
        const std::string request =
            "GET " + without_line_end(target) + request_lines(host_line, credentials, resume_from);
        if (settings.verbose > 2) std::fprintf(stderr, "HTTP request:\n%s\n", request_for_display(request).c_str());
        if (!transport_write_all(fd, request.data(), request.size())) {
            PLAYER_ERROR("write: socket closed unexpectedly\n");
            transport_close(fd);
            return -1;
        }
        // The whole header phase of a response is bounded by the timeout.
        transport_set_deadline(true);
        const http_response outcome = http_read_response(fd, request_url, info, state.current, state.host_without_port);
        // Lifted before the outcome is looked at, so the limit does not go on to cut short the
        // playing of a long stream.
        transport_set_deadline(false);
        switch (outcome) {
        case http_response::body: return fd;
        case http_response::failed: transport_close(fd); return -1;
        case http_response::redirect: break;
        }
        transport_close(fd);
        // The count starts at 0 and this test follows each redirect, so it strikes when redirects
        // is 20 and the message reports 21.
        if (redirects >= max_redirects) {
            PLAYER_ERROR("Too many HTTP relocations (%i).\n", redirects + 1);
            return -1;
        }
    }
}

}  // namespace player
