// The JSON control interface without the player: the replies and requests
// that request lines lead to, and the server on a real Unix socket with
// several clients (observed properties, events, long lines, clients that
// go away, the socket file's mode and the paths it refuses).
#include "control/ipc_socket.h"
#include "control/json_ipc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using player::ipc_action;
using player::ipc_request;
using player::ipc_state;
using player::seek_mode;

// Checks the JSON interface at two levels. The first tests hand request lines straight to
// json_ipc_answer with a fixed state and look at the reply, the observation list and the queued
// requests. The later ones use real Unix sockets: state goes in through hub_publish, a client's
// request comes out through hub_take, and replies and events come back as lines that read_until
// picks out. The server must be started before a client connects, and each client needs its own
// buffer for lines not yet read.
ipc_state playing_state()
{
    ipc_state s;
    s.idle = false;
    s.time_pos = 1.5;
    // The sample counts fit the times at 44100 Hz: 1.5 s is 66150 samples and 3.0 s is 132300. The
    // position is half the duration, hence the 50.0 expected for percent-pos.
    s.sample_pos = 66150;
    s.duration = 3.0;
    s.total_samples = 132300;
    s.duration_exact = true;
    s.rate = 44100;
    s.channels = 2;
    s.encoding = "s16";
    s.playlist = {"/music/a.mp3", "/music/b.mp3"};
    s.playlist_pos = 0;
    s.path = "/music/a.mp3";
    s.media_title = "A";
    // Title comes before artist here, while the expected reply has artist first: the reply's keys
    // are in alphabetical order, not in the order given.
    s.metadata = {{"title", "A"}, {"artist", "Someone"}};
    return s;
}

struct answer_case {
    const char* line;
    const char* reply;  // the whole reply line
    // How many requests the line should queue for the player: 1 for an accepted command that acts
    // on it, 0 for a read or a refused line.
    size_t requests;
};

TEST(JsonIpcAnswer, RepliesToATableOfRequests)
{
    // Replies are compared as whole text, so key order and number format count too. A missing
    // request_id is answered as 0, and so is a line that does not parse: 1e999 is too large for a
    // double, so that line's id 10 is lost with the rest. A known property without a value
    // (icy-title) gets a different error from an unknown name. The equalizer pair marks the limit:
    // band 31 is accepted, 32 is refused.
    const answer_case cases[] = {
        {R"({"command": ["get_property", "pause"], "request_id": 7})",
         R"({"data":false,"error":"success","request_id":7})", 0},
        {R"({"command": ["get_property", "time-pos"]})", R"({"data":1.5,"error":"success","request_id":0})", 0},
        {R"({"command": ["get_property", "percent-pos"], "request_id": 1})",
         R"({"data":50.0,"error":"success","request_id":1})", 0},
        {R"({"command": ["get_property", "duration-exact"], "request_id": 1})",
         R"({"data":true,"error":"success","request_id":1})", 0},
        {R"({"command": ["get_property", "playlist-pos"], "request_id": 2})",
         R"({"data":0,"error":"success","request_id":2})", 0},
        {R"({"command": ["get_property", "audio-params"], "request_id": 3})",
         R"({"data":{"channel-count":2,"channels":"stereo","format":"s16","samplerate":44100},"error":"success","request_id":3})",
         0},
        {R"({"command": ["get_property", "metadata"], "request_id": 4})",
         R"({"data":{"artist":"Someone","title":"A"},"error":"success","request_id":4})", 0},
        {R"({"command": ["get_property", "icy-title"], "request_id": 5})",
         R"({"error":"property unavailable","request_id":5})", 0},
        {R"({"command": ["get_property", "nonsense"], "request_id": 6})",
         R"({"error":"property not found","request_id":6})", 0},
        {R"({"command": ["set_property", "duration", 4], "request_id": 8})",
         R"({"error":"property is read-only","request_id":8})", 0},
        {R"({"command": ["set_property", "pause", true], "request_id": 9})", R"({"error":"success","request_id":9})",
         1},
        {R"({"command": ["set_property", "pause", "yes"], "request_id": 9})",
         R"({"error":"invalid parameter","request_id":9})", 0},
        {R"({"command": ["set_property", "volume", 1e999], "request_id": 10})",
         R"({"error":"invalid JSON","request_id":0})", 0},
        {R"({"command": ["seek", 10, "absolute"], "request_id": 11})", R"({"error":"success","request_id":11})", 1},
        {R"({"command": ["seek", -10, "absolute"], "request_id": 12})",
         R"({"error":"invalid parameter","request_id":12})", 0},
        {R"({"command": ["seek", "x"], "request_id": 13})", R"({"error":"invalid parameter","request_id":13})", 0},
        {R"({"command": ["seek", 1, "sideways"], "request_id": 14})",
         R"({"error":"invalid parameter","request_id":14})", 0},
        {R"({"command": ["loadfile", "/x.mp3", "append"], "request_id": 15})", R"({"error":"success","request_id":15})",
         1},
        {R"({"command": ["loadfile", "/x.mp3", "sideways"], "request_id": 16})",
         R"({"error":"invalid parameter","request_id":16})", 0},
        {R"({"command": ["loadfile"], "request_id": 17})", R"({"error":"invalid parameter","request_id":17})", 0},
        {R"({"command": ["cycle", "pause"], "request_id": 18})", R"({"error":"success","request_id":18})", 1},
        {R"({"command": ["cycle", "volume"], "request_id": 19})", R"({"error":"property not found","request_id":19})",
         0},
        {R"({"command": ["frobnicate"], "request_id": 20})", R"({"error":"unknown command","request_id":20})", 0},
        {R"({"command": [], "request_id": 21})", R"({"error":"invalid parameter","request_id":21})", 0},
        {R"({"command": "pause", "request_id": 22})", R"({"error":"invalid parameter","request_id":22})", 0},
        {R"({"request_id": 23})", R"({"error":"invalid parameter","request_id":23})", 0},
        {R"([1, 2, 3])", R"({"error":"invalid JSON","request_id":0})", 0},
        {R"({"command": ["get_property", "pause"],)", R"({"error":"invalid JSON","request_id":0})", 0},
        {"\xff\xfe", R"({"error":"invalid JSON","request_id":0})", 0},
        {R"({"command": ["set-equalizer", 0, 31, 1.5], "request_id": 24})", R"({"error":"success","request_id":24})",
         1},
        {R"({"command": ["set-equalizer", 0, 32, 1.5], "request_id": 25})",
         R"({"error":"invalid parameter","request_id":25})", 0},
        {R"({"command": ["set_property", "rva-mode", "album"], "request_id": 26})",
         R"({"error":"success","request_id":26})", 1},
        {R"({"command": ["set_property", "rva-mode", "loud"], "request_id": 27})",
         R"({"error":"invalid parameter","request_id":27})", 0},
        {R"({"command": ["set_property", "playlist-pos", 1.5], "request_id": 28})",
         R"({"error":"invalid parameter","request_id":28})", 0},
        {R"({"command": ["get_property", "pause"], "request_id": "text id"})",
         R"({"data":false,"error":"success","request_id":"text id"})", 0},
    };
    const ipc_state state = playing_state();
    for (const answer_case& c : cases) {
        // Both lists start empty for each case, so the count checked below comes from this line
        // alone.
        std::vector<std::pair<int64_t, std::string>> observed;
        std::vector<ipc_request> requests;
        EXPECT_EQ(player::json_ipc_answer(c.line, state, observed, requests), c.reply) << c.line;
        EXPECT_EQ(requests.size(), c.requests) << c.line;
    }
}

TEST(JsonIpcAnswer, RequestsCarryTheCheckedArguments)
{
    const ipc_state state = playing_state();
    std::vector<std::pair<int64_t, std::string>> observed;
    // The four calls share this list and each appends one request, so the indexes below follow the
    // order of the calls.
    std::vector<ipc_request> requests;
    // The number stays a percentage: 25 is passed on as it is and not turned into 0.75 s of the 3
    // s track. The "+exact" suffix is accepted beside the mode.
    player::json_ipc_answer(R"({"command": ["seek", 25, "absolute-percent+exact"]})", state, observed, requests);
    // Without a mode the seek is relative, which is why a negative number is accepted here
    // although the table above refuses -10 with "absolute".
    player::json_ipc_answer(R"({"command": ["seek", -2.5]})", state, observed, requests);
    // Writing this property gives a position counted in samples, so 44100 means one second into
    // the track at this rate.
    player::json_ipc_answer(R"({"command": ["set_property", "sample-pos", 44100]})", state, observed, requests);
    player::json_ipc_answer(R"({"command": ["loadlist", "/l.m3u", "append"]})", state, observed, requests);
    // Stops the test here if a request is missing, since the indexing below would run past the end
    // of the vector.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].action, ipc_action::seek);
    EXPECT_EQ(requests[0].mode, seek_mode::absolute_percent);
    EXPECT_EQ(requests[0].number, 25);
    EXPECT_EQ(requests[1].mode, seek_mode::relative);
    EXPECT_EQ(requests[1].number, -2.5);
    EXPECT_EQ(requests[2].mode, seek_mode::absolute_samples);
    EXPECT_EQ(requests[2].number, 44100);
    EXPECT_EQ(requests[3].action, ipc_action::load_list);
    EXPECT_EQ(requests[3].text, "/l.m3u");
    EXPECT_TRUE(requests[3].flag);
}

TEST(JsonIpcAnswer, ObservationsAreKeptPerClient)
{
    const ipc_state state = playing_state();
    // The caller owns this list of id and property name pairs. Passing the same one to each call
    // is what makes the calls below act as one client.
    std::vector<std::pair<int64_t, std::string>> observed;
    std::vector<ipc_request> requests;
    EXPECT_EQ(player::json_ipc_answer(R"({"command": ["observe_property", 1, "pause"]})", state, observed, requests),
              R"({"error":"success","request_id":0})");
    player::json_ipc_answer(R"({"command": ["observe_property", 2, "time-pos"]})", state, observed, requests);
    EXPECT_EQ(player::json_ipc_answer(R"({"command": ["observe_property", 3, "nonsense"]})", state, observed, requests),
              R"({"error":"property not found","request_id":0})");
    // Three calls leave two entries: the unknown property was refused and added nothing.
    ASSERT_EQ(observed.size(), 2u);
    // Removal goes by the id given when observing, not by the property name, so id 1 takes "pause"
    // away and "time-pos" stays.
    player::json_ipc_answer(R"({"command": ["unobserve_property", 1]})", state, observed, requests);
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].second, "time-pos");
}

// ---- The server on a socket ---------------------------------------------------

struct temp_dir {
    std::filesystem::path path;
    temp_dir()
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/sonivo-ipc-XXXXXX";
        path = mkdtemp(pattern);
    }
    // Runs as well when a failed ASSERT returns early from the test, so a socket or file left
    // inside goes too.
    ~temp_dir() { std::filesystem::remove_all(path); }
};

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int connect_to(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address was zeroed above, so copying at most one byte less than the array leaves a
    // terminating zero even for a path that is too long.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_text(int fd, const std::string& text)
{
    // MSG_NOSIGNAL turns a write to a closed connection into a failed check, where SIGPIPE would
    // end the whole test program. ASSERT needs a function returning void and leaves only this
    // helper, not the test that called it.
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
}

// Lines from `fd` until one contains `needle` (or 20 s pass): the matching line, or "" on time-out.
std::string read_until(int fd, std::string& pending, const std::string& needle)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        size_t end;
        // Lines without the needle are dropped for good, so callers must ask for lines in the
        // order they arrive. What follows the match stays in `pending` for the next call.
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.find(needle) != std::string::npos) return line;
        }
        if (std::chrono::steady_clock::now() > deadline) return "";
        pollfd p{fd, POLLIN, 0};
        // Waits at most 200 ms at a time so that the deadline is looked at again even when nothing
        // arrives.
        if (poll(&p, 1, 200) <= 0) continue;
        char bytes[4096];
        const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
        // A closed connection or an error ends the search at once, without waiting for the
        // deadline.
        if (n <= 0) return "";
        pending.append(bytes, size_t(n));
    }
}

TEST(JsonIpcServer, ServesSeveralClientsWithRepliesEventsAndObservedChanges)
{
    temp_dir dir;
    const std::string path = (dir.path / "ipc.sock").string();
    std::string error;
    ASSERT_TRUE(player::json_ipc_start(path, error)) << error;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner may read or write the socket file. The mask removes the file type bits that
    // S_ISSOCK has just looked at.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ipc_state state = playing_state();
    // Published before the clients ask, so that their replies have these values to draw on.
    player::hub_publish(state);
    const int a = connect_to(path);
    const int b = connect_to(path);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    std::string pending_a, pending_b;

    send_text(a, R"({"command": ["observe_property", 5, "pause"], "request_id": 1})"
                 "\n");
    EXPECT_NE(read_until(a, pending_a, R"("request_id":1)"), "");
    // Observing sends the current value straight away, without a change. It has to come after the
    // reply: the read above would have dropped an earlier event, and this one would time out.
    EXPECT_EQ(read_until(a, pending_a, R"("event":"property-change")"),
              R"({"data":false,"event":"property-change","id":5,"name":"pause"})");

    // A request in two pieces, then a request that asks the player for something.
    send_text(b, R"({"command": ["get_prop)");
    send_text(b, R"(erty", "media-title"], "request_id": 2})"
                 "\n");
    EXPECT_EQ(read_until(b, pending_b, R"("request_id":2)"), R"({"data":"A","error":"success","request_id":2})");
    send_text(b, R"({"command": ["cycle", "pause"], "request_id": 3})"
                 "\n");
    EXPECT_NE(read_until(b, pending_b, R"("request_id":3)"), "");
    ipc_request r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // hub_take does not wait for a request, so it is polled every 5 ms for up to 20 s.
    while (!player::hub_take(r) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(r.action, ipc_action::toggle_pause);
    // One cycle command must queue exactly one request.
    EXPECT_FALSE(player::hub_take(r));

    // The player pauses: the observer hears of it, both hear the event.
    state.paused = true;
    // Two separate signals: publishing the new state leads to the property-change line, while
    // hub_event sends the named event. Client b has observed nothing and is checked for the event
    // only.
    player::hub_publish(state);
    player::hub_event("pause");
    EXPECT_EQ(read_until(a, pending_a, R"("event":"property-change")"),
              R"({"data":true,"event":"property-change","id":5,"name":"pause"})");
    EXPECT_EQ(read_until(b, pending_b, R"("event":"pause")"), R"({"event":"pause"})");

    // A line over 64 KiB is refused and skipped; the next one is answered.
    send_text(b, std::string(70000, 'x') + "\n" +
                     R"({"command": ["get_property", "pause"], "request_id": 4})"
                     "\n");
    EXPECT_NE(read_until(b, pending_b, "command line too long"), "");
    EXPECT_EQ(read_until(b, pending_b, R"("request_id":4)"), R"({"data":true,"error":"success","request_id":4})");

    // A client that goes away in the middle of its replies does not disturb the other.
    std::string burst;
    // Client b reads none of these 2000 replies before it closes, so the server is left with
    // output for a connection that is gone.
    for (int i = 0; i < 2000; ++i)
        burst += R"({"command": ["get_property", "playlist"]})"
                 "\n";
    send_text(b, burst);
    close(b);
    send_text(a, R"({"command": ["get_property", "path"], "request_id": 6})"
                 "\n");
    EXPECT_EQ(read_until(a, pending_a, R"("request_id":6)"),
              R"({"data":"/music/a.mp3","error":"success","request_id":6})");

    player::json_ipc_stop();
    // The shutdown line can still be read after the stop has returned, because bytes already sent
    // stay in the client's receive buffer.
    EXPECT_EQ(read_until(a, pending_a, R"("event":"shutdown")"), R"({"event":"shutdown"})");
    close(a);
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket file is removed at the end";
}

TEST(JsonIpcServer, RefusesPathsThatAreTakenAndReplacesAStaleSocket)
{
    temp_dir dir;
    std::string error;
    // A regular file is left as it is.
    const std::string file = (dir.path / "notes.txt").string();
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the listen attempt.
    std::ofstream(file) << "keep me";
    EXPECT_LT(player::ipc_socket_listen(file, error), 0);
    EXPECT_EQ(error, "The socket path " + file + " exists and is not a socket: refusing to replace it.");
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Shows that the refusal neither emptied nor replaced the file.
    EXPECT_EQ(content, "keep me");

    // A socket someone serves is refused; once its server is gone the file is stale and replaced.
    const std::string sock = (dir.path / "ipc.sock").string();
    const int first = player::ipc_socket_listen(sock, error);
    ASSERT_GE(first, 0) << error;
    // `first` is still open here. Nothing accepts connections on it, yet listening is enough for
    // the path to count as served.
    EXPECT_LT(player::ipc_socket_listen(sock, error), 0);
    EXPECT_EQ(error, "Another process serves the socket " + sock + ": refusing to replace it.");
    close(first);  // as a killed player leaves it: the file stays
    struct stat st;
    // A plain close leaves the socket file behind, which is the stale state the next call has to
    // deal with.
    ASSERT_EQ(lstat(sock.c_str(), &st), 0);
    const int second = player::ipc_socket_listen(sock, error);
    EXPECT_GE(second, 0) << error;
    // Unlike the plain close above, this takes the path as well and removes the file.
    player::ipc_socket_close(second, sock);
    EXPECT_NE(lstat(sock.c_str(), &st), 0);
}

}  // namespace
