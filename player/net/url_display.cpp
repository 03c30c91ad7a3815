// Credentials taken out of URLs before they are shown.
#include "url_display.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace player {

namespace {

// Length of the scheme part ("http://", "https://") the URL begins with, or 0.
size_t scheme_length(const std::string& url)
{
    if (strncasecmp(url.c_str(), "http://", 7) == 0) return 7;
    if (strncasecmp(url.c_str(), "https://", 8) == 0) return 8;
    return 0;
}

}  // namespace

std::string url_for_display(const std::string& url)
{
    size_t start = scheme_length(url);
    if (start == 0) {
        // A URL inside a longer text (a status line, a listing entry).
        const size_t scheme = url.find("://");
        if (scheme == std::string::npos) return url;
        start = scheme + 3;
    }
    // The last "@" before the path ends the credentials: a password may hold one.
    const size_t end = std::min(url.find_first_of("/ \r\n", start), url.size());
    const size_t at = url.rfind('@', end - 1);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + "***" + url.substr(at);
}

}  // namespace player
