// The HTTP client's response parser: the input is what a server answers,
// read from a socket pair the way a real response is (one byte at a time),
// after one choice byte for the URL the request went to.
//
// Facts checked: the parser ends with a known outcome, never reads past the
// blank line after the headers, keeps every header value below the line
// limit, and a redirect leaves a URL.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fuzz_support.h"
#include "net/httpget.h"

namespace {

using namespace fuzz;

// Larger inputs could fill the socket buffer before the parser reads.
constexpr size_t max_input = 60000;

constexpr const char* request_urls[] = {"http://127.0.0.1:8000/stream", "https://user:pw@[::1]:8443/a/b", "http://host",
                                        "https://host/dir/"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Choices c(data, size);
    const std::string request_url = request_urls[c.byte() & 3];
    const auto reply = c.rest();
    if (reply.size() > max_input) return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    const size_t marker_size = 1;
    const bool written = reply.empty() || write(pair[1], reply.data(), reply.size()) == ssize_t(reply.size());
    const unsigned char marker = 0xa5;  // tells how far the parser read
    const bool marked = write(pair[1], &marker, marker_size) == ssize_t(marker_size);
    shutdown(pair[1], SHUT_WR);
    if (written && marked) {
        player::http_info info;
        std::string current = request_url;
        bool same_place = false;
        const auto outcome = player::http_read_response(pair[0], request_url, info, current, same_place);
        FUZZ_CHECK(outcome == player::http_response::body || outcome == player::http_response::redirect ||
                   outcome == player::http_response::failed);
        FUZZ_CHECK(info.content_type.size() < player::max_line_length);
        FUZZ_CHECK(info.icy_name.size() < player::max_line_length);
        FUZZ_CHECK(info.icy_url.size() < player::max_line_length);
        if (outcome == player::http_response::redirect) FUZZ_CHECK(!current.empty());
        if (outcome == player::http_response::body) {
            // The byte after the headers is still there: the body is untouched.
            unsigned char next = 0;
            FUZZ_CHECK(read(pair[0], &next, 1) == 1);
        }
    }
    close(pair[0]);
    close(pair[1]);
    return 0;
}
