// URL splitting and TCP connection set-up for network input.
#pragma once

#include <string>

namespace player {

// The parts of a URL; `auth` is user:password (possibly empty) and
// `has_auth` tells whether the URL had an "@" part at all.
struct url_parts {
    bool has_auth = false;
    std::string auth;
    std::string host;  // without the brackets of an IPv6 literal
    std::string port;  // "80" for http://, "443" for https:// when none is given
    std::string path;  // begins with "/"
};

// Splits a URL after its "http://" or "https://" (when present). False after
// an error message for an empty URL or a missing "]" of an IPv6 literal.
bool url_split(const std::string& url, url_parts& parts);

// Connects a stream socket to the host and port, trying every address the
// resolver gives in turn; the connect is bounded by the network timeout.
// The descriptor, or -1 after the messages.
int net_connect(const std::string& host, const std::string& port);

}  // namespace player
