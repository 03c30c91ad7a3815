// URL splitting and normalising, content type classes, base64, the response
// parser and the playlist line reader, called directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/httpget.h"
#include "net/playlist.h"
#include "net/reconnect.h"
#include "net/resolver.h"
#include "settings.h"

namespace player {
namespace {

TEST(UrlSplit, Parts)
{
    struct row {
        const char* url;
        bool ok, has_auth;
        const char *auth, *host, *port, *path;
    };
    const row rows[] = {
        {"http://user:pw@host:8080/path/x", true, true, "user:pw", "host", "8080", "/path/x"},
        {"http://host/a@b", true, false, "", "host", "80", "/a@b"},
        {"http://@host/", true, true, "", "host", "80", "/"},
        {"http://[::1]:8000/p?q", true, false, "", "::1", "8000", "/p?q"},
        {"http://[::1]", true, false, "", "::1", "80", "/"},
        {"http://[::1", false, false, "", "", "", ""},
        {"http://host:/x", true, false, "", "host", "", "/x"},
        {"https://h", true, false, "", "h", "443", "/"},
        {"https://u:p@[fe80::1]:99", true, true, "u:p", "fe80::1", "99", "/"},
        {"host.example:81/z", true, false, "", "host.example", "81", "/z"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        url_parts p;
        ASSERT_EQ(url_split(r.url, p), r.ok);
        // After a refused URL only the return value is checked, so the contents of the parts are
        // left open.
        if (!r.ok) continue;
        EXPECT_EQ(p.has_auth, r.has_auth);
        EXPECT_EQ(p.auth, r.auth);
        EXPECT_EQ(p.host, r.host);
        EXPECT_EQ(p.port, r.port);
        EXPECT_EQ(p.path, r.path);
    }
    url_parts p;
    EXPECT_FALSE(url_split("", p));
}

TEST(UrlNormalise, SpacesAndTrailingSlash)
{
    std::string out;
    ASSERT_TRUE(url_normalise("http://host", out));
    EXPECT_EQ(out, "http://host/");
    ASSERT_TRUE(url_normalise("http://h/a b c", out));
    EXPECT_EQ(out, "http://h/a%20b%20c");
    ASSERT_TRUE(url_normalise("https://h:1", out));
    EXPECT_EQ(out, "https://h:1/");
}

// Whatever stands between "://" and the last "@" before the path becomes "***", even without a
// colon in it. Text without a scheme, such as a local file name, passes unchanged, and a URL
// inside a longer message is masked in place.
TEST(UrlForDisplay, HidesCredentials)
{
    EXPECT_EQ(url_for_display("http://alice:secret@h:1/x"), "http://***@h:1/x");
    EXPECT_EQ(url_for_display("https://t@h/"), "https://***@h/");
    EXPECT_EQ(url_for_display("http://h/a@b"), "http://h/a@b");
    EXPECT_EQ(url_for_display("/local/file@x.mp3"), "/local/file@x.mp3");
    EXPECT_EQ(url_for_display("301 see http://u:p@h/"), "301 see http://***@h/");
    EXPECT_EQ(url_for_display("http://u:p@ss@h/x@y"), "http://***@h/x@y");  // a password may hold "@"
    EXPECT_EQ(url_for_display("http://u:pw@h"), "http://***@h");
}

// Letter case and anything from ";" on do not affect the class, but a trailing blank does:
// "audio/mpeg " gives 0. The values are bit sets; 6 is 4 + 2 and 10 is 8 + 2, so both kinds of
// list share bit 2.
TEST(Mime, Classes)
{
    struct row {
        const char* type;
        int bits;
    };
    const row rows[] = {
        {"audio/mpeg", 1},
        {"Application/Octet-Stream", 1},
        {"AUDIO/X-MPEGURL", 6},
        {"audio/x-mpegurl; charset=utf-8", 6},
        {"audio/mpeg ", 0},
        {"application/pls", 10},
        {"audio/x-scpls", 10},
        {"text/html", 0},
        {"", 0},
    };
    for (const auto& r : rows) EXPECT_EQ(mime_classify(r.type), r.bits) << r.type;
}

// One or two left-over bytes give two or three characters, filled up with "=" to four. For "f"
// (01100110) the groups are 011001 = 25 "Z" and 100000 = 32 "g", hence "Zg==".
TEST(Base64, Padding)
{
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    EXPECT_EQ(base64_encode("user:pass"), "dXNlcjpwYXNz");
    // Bytes above 0x7f must be taken as unsigned, since sign extension would spill ones into
    // neighbouring groups. The groups here are 63, 63, 59 and 61, which also reach the "/" end of
    // the alphabet.
    EXPECT_EQ(base64_encode("\xff\xfe\xfd"), "//79");
}

// Runs the response parser on a server's answer.
struct parsed {
    http_response outcome;
    http_info info;
    // Starts as the requested URL; a redirect replaces it with the resolved target.
    std::string current;
    bool same_place = false;
    std::string left;  // what the parser left unread
};

// Plays the server over a local socket pair. The whole reply is written before anyone reads, so it
// has to fit the socket buffer; a larger one would block the write for good.
parsed parse(const std::string& reply, const std::string& url = "http://h:1/dir/file")
{
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(write(pair[1], reply.data(), reply.size()), ssize_t(reply.size()));
    // Ends the stream after the reply. Without it a header that is cut short would leave the
    // parser waiting, and the read loop below would not finish.
    shutdown(pair[1], SHUT_WR);
    parsed p;
    p.current = url;
    p.outcome = http_read_response(pair[0], url, p.info, p.current, p.same_place);
    char buf[256];
    for (ssize_t n; (n = read(pair[0], buf, sizeof buf)) > 0;) p.left.append(buf, size_t(n));
    close(pair[0]);
    close(pair[1]);
    return p;
}

TEST(HttpResponse, HeadersAndBody)
{
    // Header names match in any letter case, and blanks or tabs before a value are dropped. A name
    // with a blank before its colon is not recognised, so the second icy-name does not replace
    // "Radio".
    auto p = parse(
        "HTTP/1.0 200 OK\r\nCONTENT-TYPE: audio/mpeg\r\nicy-name:\t Radio\r\nicy-metaint: 8192\r\n"
        "icy-url: http://x/\r\nicy-name : ignored\r\n\r\nBODY");
    EXPECT_EQ(p.outcome, http_response::body);
    EXPECT_EQ(p.info.content_type, "audio/mpeg");
    EXPECT_EQ(p.info.icy_name, "Radio");
    EXPECT_EQ(p.info.icy_url, "http://x/");
    EXPECT_EQ(p.info.icy_interval, 8192);
    // The parser has to stop right after the blank line; a byte read too far would be missing from
    // the start of the audio.
    EXPECT_EQ(p.left, "BODY");

    // Lines ending in a bare line feed are accepted too, and the blank before the colon again
    // makes the header unknown.
    p = parse("ICY200\nContent-Type : audio/x-scpls\n\nx");
    EXPECT_EQ(p.outcome, http_response::body);  // no space: success
    EXPECT_EQ(p.info.content_type, "");
    EXPECT_EQ(parse("HTTP/1.1 404 Not Found\r\n\r\n").outcome, http_response::failed);
    // A redirect status without a Location header leads nowhere and counts as a failure.
    EXPECT_EQ(parse("HTTP/1.1 302 Found\r\n\r\n").outcome, http_response::failed);
    EXPECT_EQ(parse("HTTP/1.0 200 OK\r\nX: " + std::string(70000, 'a')).outcome, http_response::failed);
    // The stream ends before the blank line, so even a 200 status is not enough.
    EXPECT_EQ(parse("HTTP/1.0 200 OK\r\nX: y").outcome, http_response::failed);
}

TEST(HttpResponse, Locations)
{
    struct row {
        const char *location, *url;
    };
    const row rows[] = {
        {"http://other:2/x", "http://other:2/x"},
        {"HTTPS://secure/", "HTTPS://secure/"},
        {"/abs/path", "http://h:1/abs/path"},
        {"rel.mp3", "http://h:1/dir/rel.mp3"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.location);
        auto p = parse(std::string("HTTP/1.0 301 Moved\r\nlocation: ") + r.location + "\r\n\r\n");
        EXPECT_EQ(p.outcome, http_response::redirect);
        EXPECT_EQ(p.current, r.url);
        EXPECT_FALSE(p.same_place);
    }
    // A target equal to the requested URL is reported through same_place, so the caller can tell a
    // redirect to itself from a real move.
    auto p = parse("HTTP/1.0 302 F\r\nLocation: http://h:1/dir/file\r\n\r\n");
    EXPECT_TRUE(p.same_place);
    p = parse("HTTP/1.0 302 F\r\nLocation: http://h/\r\n\r\n", "https://h/");
    EXPECT_EQ(p.outcome, http_response::failed);  // no way back to clear text
    p = parse("HTTP/1.0 200 OK\r\nLocation: http://h/\r\n\r\n", "https://h/");
    EXPECT_EQ(p.outcome, http_response::body);  // not a redirect: nothing is sent anywhere
}

TEST(PlaylistText, Lines)
{
    struct row {
        const char *name, *text;
        std::vector<std::string> entries;
    };
    const row rows[] = {
        {"/d/l.pls", "[playlist]\nNumberOfEntries=2\nFile1=a.mp3\nFile2=/b.mp3\n", {"/d/a.mp3", "/b.mp3"}},
        {"/d/l.txt", "#c\nx.mp3\n", {"/d/x.mp3"}},
        {"l.m3u", "sub\\a.mp3\tcut\r\n\r\n\nhttp://h/s\nlast", {"sub/a.mp3", "http://h/s", "last"}},
        {"l.pls", "[playlist]\nFile1\nFile2=\nfile3=ok=1\n", {"ok=1"}},
        {"l.m3u", "[playlist]\nFile1=x\n", {"x"}},  // the marker wins over the name
        // A list from the network names network resources only.
        {"http://h:8/d/l.m3u",
         "a.mp3\n/b.mp3\n//g/c.mp3\nfile:/x\nC:\\y\nhttps://s/e\n",
         {"http://h:8/d/a.mp3", "http://h:8/b.mp3", "http://g/c.mp3", "https://s/e"}},
        {"https://h", "a.mp3\n", {"https://h/a.mp3"}},
        {"http://h/l.m3u?x=/y/z", "a.mp3\n", {"http://h/a.mp3"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(playlist_parse_text(r.text, r.name), r.entries);
    }
    // The length is passed because a plain literal would end at the NUL. Within a line, a NUL or a
    // carriage return ends the entry, so "b" and "d" are lost but the next line is still read.
    EXPECT_EQ(playlist_parse_text(std::string("a\0b\nc\rd\n", 8), "l.m3u"), (std::vector<std::string>{"a", "c"}));
    // An overlong line ends the reading: entries before it are kept, and "two" after it is not
    // reached.
    EXPECT_EQ(playlist_parse_text("one\n" + std::string(70000, 'x') + "\ntwo\n", "l"), std::vector<std::string>{"one"});
}

TEST(PlaylistListing, ControlCharactersOfNamesDoNotReachTheTerminal)
{
    reset_settings();
    playlist_prepare({"ok.mp3", "bad\x1b]0;title\x07.mp3", "del\x7f.mp3"});
    // Moves to the first entry, which the listing then marks with ">".
    ASSERT_NE(playlist_next(), nullptr);
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    playlist_print(out, true);
    // The stream has to be closed before text and size are used, as they are only valid after a
    // flush or close. The buffer then belongs to the caller, hence the free() below.
    std::fclose(out);
    EXPECT_EQ(std::string(text, size), "> ok.mp3\n  bad?]0;title?.mp3\n  del?.mp3\n");
    std::free(text);
    playlist_free();
}

// The pauses before the reconnect attempts: half a second, doubling, at
// most 30 s however many attempts are allowed.
TEST(ReconnectPause, GrowsToItsBound)
{
    const long expected[] = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
    // Attempts count from 1. The seventh would double to 32000 and is cut to 30000.
    for (int attempt = 1; attempt <= 8; ++attempt) EXPECT_EQ(reconnect_pause_ms(attempt), expected[attempt - 1]);
    // So many doublings would overflow any integer type, so the bound has to hold without
    // computing them all.
    EXPECT_EQ(reconnect_pause_ms(1000000), 30000);
}

}  // namespace
}  // namespace player
