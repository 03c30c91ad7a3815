// The MPRIS interface without the player, on a private session bus that the
// test starts (dbus-daemon), called with gdbus as a desktop would: the
// properties read from the published state, method calls queued as
// requests, PropertiesChanged on a change, a second instance's name, and no
// bus at all. Skipped without dbus-daemon or gdbus.
#include "control/control_hub.h"
#include "control/mpris.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using player::ipc_action;
using player::ipc_request;
using player::ipc_state;

// Calls the MPRIS interface of this process from outside, through gdbus commands whose printed
// text is compared. State goes in through hub_publish, and what a call asks for comes out through
// hub_take. The fixture gives each of its tests a bus of its own and must set the bus address
// before mpris_start; on the way out MPRIS stops before the bus does. The last test needs no
// daemon, as it points at a bus that does not exist.
std::string run(const std::string& command)
{
    std::string out;
    // Error output is folded into the result, so a failed gdbus call shows its message in the
    // comparison. The exit status is not kept: callers judge by the text alone.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0) out.append(buffer.data(), n);
    pclose(p);
    return out;
}

// For an installed program the shell prints its path, so a slash in the output means it was found.
bool have(const char* tool) { return run(std::string("command -v ") + tool).find('/') != std::string::npos; }

// A session bus of the test's own, ended with the test.
struct private_bus {
    // Stays -1 when no child was started. The destructor checks for a positive value because kill
    // with -1 would signal every process this user may signal.
    pid_t pid = -1;
    std::string address;
    private_bus()
    {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
            // Reached only if the daemon could not be run. _exit leaves without the exit handlers
            // and buffered output copied from the parent.
            _exit(127);
        }
        // The parent must give up its write end, or the read below would never see the end of the
        // pipe when the daemon fails to start.
        close(out[1]);
        char buffer[512];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
            address.append(buffer, size_t(n));
            // The daemon keeps running with the pipe open, so the end of the address is its
            // newline and not the end of the stream.
            if (address.find('\n') != std::string::npos) break;
        }
        close(out[0]);
        if (!address.empty() && address.back() == '\n') address.pop_back();
    }
    ~private_bus()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string gdbus_get(const std::string& name, const char* property)
{
    // The result is the printed tuple with its newline, so a volume of one half reads "(<0.5>,)"
    // and a line end.
    return run("gdbus call --session --dest " + name +
               " --object-path /org/mpris/MediaPlayer2 --method org.freedesktop.DBus.Properties.Get "
               "org.mpris.MediaPlayer2.Player " +
               property);
}

std::string gdbus_call(const std::string& name, const std::string& method_and_args)
{
    // The text goes to the shell unquoted, so a space separates the method from its arguments, as
    // in "Seek 2000000".
    return run("gdbus call --session --dest " + name + " --object-path /org/mpris/MediaPlayer2 --method " +
               method_and_args);
}

// The next request queued for the player, waiting up to 20 s.
bool next_request(ipc_request& r)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (player::hub_take(r)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class MprisOnAPrivateBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body but not TearDown, which then runs with no bus
        // created.
        if (!have("dbus-daemon") || !have("gdbus")) GTEST_SKIP() << "dbus-daemon or gdbus not installed";
        bus = std::make_unique<private_bus>();
        ASSERT_FALSE(bus->address.empty());
        // Read by the MPRIS code in this process and inherited by the gdbus commands, which brings
        // both to the same bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address.c_str(), 1);
    }
    void TearDown() override
    {
        player::mpris_stop();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        bus.reset();
    }
    std::unique_ptr<private_bus> bus;
};

TEST_F(MprisOnAPrivateBus, OffersThePlayerAndQueuesWhatCallsAsk)
{
    std::string note;
    ASSERT_TRUE(player::mpris_start(note)) << note;
    const std::string name = player::mpris_bus_name();
    EXPECT_EQ(name, "org.mpris.MediaPlayer2.sonivo");

    ipc_state s;
    s.idle = false;
    s.paused = false;
    // MPRIS counts in microseconds and gives volume as a fraction: 1.25 s is expected as 1250000,
    // 3.0 s as 3000000 and 50 as 0.5.
    s.time_pos = 1.25;
    s.duration = 3.0;
    s.volume = 50;
    s.playlist = {"/music/a.mp3", "/music/b.mp3"};
    // The first of two entries, so there is a next track but no previous one.
    s.playlist_pos = 0;
    s.path = "/music/a.mp3";
    s.media_title = "Song A";
    s.metadata = {{"title", "Song A"}, {"artist", "Someone"}, {"album", "Record"}};
    player::hub_publish(s);

    EXPECT_EQ(gdbus_get(name, "PlaybackStatus"), "(<'Playing'>,)\n");
    EXPECT_EQ(gdbus_get(name, "Position"), "(<int64 1250000>,)\n");
    EXPECT_EQ(gdbus_get(name, "Volume"), "(<0.5>,)\n");
    EXPECT_EQ(gdbus_get(name, "CanGoNext"), "(<true>,)\n");
    EXPECT_EQ(gdbus_get(name, "CanGoPrevious"), "(<false>,)\n");
    const std::string metadata = gdbus_get(name, "Metadata");
    EXPECT_NE(metadata.find("'xesam:title': <'Song A'>"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("'xesam:artist': <['Someone']>"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("'xesam:album': <'Record'>"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("'mpris:length': <int64 3000000>"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("'xesam:url': <'file:///music/a.mp3'>"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("'mpris:trackid': <objectpath '/org/sonivo/track/1'>"), std::string::npos) << metadata;
    const std::string identity = run(
        "gdbus call --session --dest " + name +
        " --object-path /org/mpris/MediaPlayer2 --method org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2 "
        "Identity");
    EXPECT_EQ(identity, "(<'Sonivo'>,)\n");

    struct call_case {
        const char* call;
        ipc_action action;
        // The expected number in seconds, 0 where the call carries none: 2000000 microseconds
        // become 2.0 and 500000 become 0.5. Both are exact in binary, so a plain comparison works.
        double number;
    };
    const call_case calls[] = {
        {"org.mpris.MediaPlayer2.Player.PlayPause", ipc_action::toggle_pause, 0},
        {"org.mpris.MediaPlayer2.Player.Next", ipc_action::playlist_next, 0},
        {"org.mpris.MediaPlayer2.Player.Previous", ipc_action::playlist_prev, 0},
        {"org.mpris.MediaPlayer2.Player.Stop", ipc_action::stop, 0},
        {"org.mpris.MediaPlayer2.Player.Seek 2000000", ipc_action::seek, 2.0},
        {"org.mpris.MediaPlayer2.Player.SetPosition /org/sonivo/track/1 500000", ipc_action::seek, 0.5},
        {"org.mpris.MediaPlayer2.Quit", ipc_action::quit, 0},
    };
    for (const call_case& c : calls) {
        EXPECT_EQ(gdbus_call(name, c.call), "()\n") << c.call;
        ipc_request r;
        // Each request is taken before the next call is made, which ties it to the call that
        // caused it.
        ASSERT_TRUE(next_request(r)) << c.call;
        EXPECT_EQ(r.action, c.action) << c.call;
        EXPECT_EQ(r.number, c.number) << c.call;
    }
    // A position for another track is ignored.
    EXPECT_EQ(gdbus_call(name, "org.mpris.MediaPlayer2.Player.SetPosition /org/sonivo/track/2 500000"), "()\n");
    ipc_request r;
    EXPECT_FALSE(player::hub_take(r));

    // A change of state is announced.
    FILE* monitor = popen(("exec timeout 30 gdbus monitor --session --dest " + name + " 2>&1").c_str(), "r");
    ASSERT_NE(monitor, nullptr);
    // The monitor may subscribe later than a busy machine lets this test
    // wait: the state goes from playing to paused and back until the monitor
    // has seen a change to paused announced.
    std::atomic<bool> seen_paused{false};
    std::thread changes([&] {
        // The thread changes its own copy, so `s` is not shared between threads.
        ipc_state t = s;
        // 300 rounds of 100 ms make about 30 s, as long as the monitor is allowed to run. The
        // first round publishes paused, since the copy starts out playing.
        for (int i = 0; i < 300 && !seen_paused; ++i) {
            t.paused = !t.paused;
            player::hub_publish(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The loop may stop on either state, so the last one published is fixed here for the final
        // check of PlaybackStatus.
        t.paused = true;
        player::hub_publish(t);
    });
    std::string seen;
    char line[4096];
    // Blocks until a line comes. If no announcement is seen, the timeout ends the monitor and with
    // it this loop.
    while (fgets(line, sizeof line, monitor)) {
        seen += line;
        if (seen.find("PropertiesChanged") != std::string::npos && seen.find("'Paused'") != std::string::npos) break;
    }
    // Set before the join, so that the thread stops after its current round.
    seen_paused = true;
    changes.join();
    // pclose waits for the command to end, so the monitor is killed first.
    run("pkill -f 'gdbus monitor --session --dest " + name + "'");
    pclose(monitor);
    EXPECT_NE(seen.find("'PlaybackStatus': <'Paused'>"), std::string::npos) << seen;
    EXPECT_EQ(gdbus_get(name, "PlaybackStatus"), "(<'Paused'>,)\n");
}

TEST_F(MprisOnAPrivateBus, ASecondInstanceTakesANameOfItsOwn)
{
    // Another player process holds the plain name.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The name has to be held by another process. The child inherits the bus address that SetUp
    // has set.
    const pid_t other = fork();
    if (other == 0) {
        std::string note;
        const char answer = player::mpris_start(note) ? 'y' : 'n';
        [[maybe_unused]] ssize_t n = write(ready[1], &answer, 1);
        // Keeps the child alive, and with it its connection and its hold on the name, until it is
        // killed below.
        pause();
        _exit(0);
    }
    char answer = 0;
    // Blocks until the child has reported, so the start below is sure to come second.
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    std::string note;
    EXPECT_TRUE(player::mpris_start(note)) << note;
    EXPECT_EQ(player::mpris_bus_name(), "org.mpris.MediaPlayer2.sonivo.instance" + std::to_string(getpid()));
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST(Mpris, WithoutABusPlaybackGoesOnWithANote)
{
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied before setenv, which may invalidate the text that getenv returned. After that `saved`
    // serves only to tell an unset variable from one that was set.
    const std::string keep = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sonivo-test-bus", 1);
    std::string note;
    EXPECT_FALSE(player::mpris_start(note));
    // Finding the text at position 0 makes this a test of the beginning only; the reason that
    // follows the bracket may vary.
    EXPECT_EQ(note.rfind("MPRIS is off: no session bus (", 0), 0u) << note;
    EXPECT_FALSE(player::mpris_running());
    if (saved)
        setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
