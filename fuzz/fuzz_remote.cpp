// The remote-control command parser: the input is cut into reads of the
// fuzzer's chosen sizes (at most the interface's 2048 bytes) and handed to
// the interface's line cutting and command handling, with frames played in
// between. The player around it is a stand-in: every LOAD opens one
// in-memory stream (with an ID3v2 tag of several lines), except names that
// contain "missing", which fail to open. Every reply must be one line that
// begins with "@".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "control/control_generic.h"
#include "control/control_seam.h"
#include "control/front_ends.h"
#include "fuzz_support.h"
#include "player.h"
#include "settings.h"

namespace {

using namespace fuzz;

sonivo_handle* decoder = nullptr;
MemoryInput input;
int64_t current_frame = 0;

void put_syncsafe(std::vector<uint8_t>& s, size_t n)
{
    for (int shift : {21, 14, 7, 0}) s.push_back(uint8_t((n >> shift) & 0x7f));
}

void put_frame(std::vector<uint8_t>& s, const char* id, std::string_view body)
{
    s.insert(s.end(), id, id + 4);
    put_syncsafe(s, body.size());
    s.push_back(0);
    s.push_back(0);
    s.insert(s.end(), body.begin(), body.end());
}

// An ID3v2.4 tag, then 40 silent MPEG-1 Layer III stereo frames.
std::vector<uint8_t> make_stream()
{
    std::vector<uint8_t> frames;
    static constexpr char title[] = "\x03one\ntwo\r\n\r\nthree\x1b";
    static constexpr char extra[] =
        "\x03"
        "desc\n\0value\r";
    static constexpr char comment[] =
        "\x03"
        "eng\0\n\0";
    put_frame(frames, "TIT2", std::string_view(title, sizeof title - 1));
    put_frame(frames, "TXXX", std::string_view(extra, sizeof extra - 1));
    put_frame(frames, "COMM", std::string_view(comment, sizeof comment - 1));
    std::vector<uint8_t> s = {'I', 'D', '3', 4, 0, 0};
    put_syncsafe(s, frames.size());
    s.insert(s.end(), frames.begin(), frames.end());
    for (int f = 0; f < 40; ++f) {
        const uint8_t header[4] = {0xff, 0xfb, 0x90, 0x04};
        s.insert(s.end(), header, header + 4);
        s.resize(s.size() + 413, 0);
    }
    return s;
}

ssize_t handle_read(void* io, void* buffer, size_t count)
{
    return memory_read(static_cast<MemoryInput*>(io), buffer, count);
}
off_t handle_seek(void* io, off_t offset, int whence)
{
    return memory_seek(static_cast<MemoryInput*>(io), offset, whence);
}

// Every reply is a line that begins with "@".
void check_replies(const char* text, size_t size)
{
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] != '\n') continue;
        FUZZ_CHECK(i > start && text[start] == '@');
        start = i + 1;
    }
    FUZZ_CHECK(start == size);
}

}  // namespace

// ---- the player as the interface sees it ----
namespace player {

int track_open(const char* name)
{
    if (std::string_view(name).find("missing") != std::string_view::npos) return 0;
    static const std::vector<uint8_t> stream = make_stream();
    input = MemoryInput{};
    input.bytes = stream;
    current_frame = 0;
    sonivo_install_handle_reader(decoder, handle_read, handle_seek, nullptr);
    return sonivo_open_io_handle(decoder, &input) == SONIVO_SUCCESS;
}

void track_close() { sonivo_close_stream(decoder); }

frame_status play_one_frame()
{
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const int r = sonivo_next_decoded_frame(decoder, &current_frame, &audio, &bytes);
    check_block(decoder, audio, bytes);
    return r == SONIVO_SUCCESS || r == SONIVO_MSG_NEW_FORMAT ? frame_status::go_on : frame_status::track_ended;
}

int exit_status_of(frame_status) { return 1; }

int64_t control_current_frame() { return current_frame; }
void control_set_current_frame(int64_t frame) { current_frame = frame; }
void control_next_track() {}
void control_previous_track() {}
void control_quit() {}
unsigned long control_playlist_position() { return 1; }
void control_print_playlist(std::FILE*) {}
// The other control interfaces are not started here: nothing to serve.
void front_ends_service(sonivo_handle*) {}
void control_drop_output() {}
bool control_buffer_on() { return false; }
void control_buffer_pause() {}
void control_buffer_resume() {}
void control_buffer_discard() {}
void control_buffer_kick() {}
void control_buffer_play_out() {}
size_t control_buffer_used() { return 0; }
bool control_buffer_end() { return true; }

bool control_apply_pitch(sonivo_handle*, double new_pitch)
{
    if (new_pitch < -0.5) return false;
    settings.pitch = new_pitch;
    return true;
}

const char* control_decoder_name(sonivo_handle*) { return "generic"; }
std::string control_icy_name() { return "Radio\nName"; }
std::string control_icy_url() { return {}; }

int control_icy_text(sonivo_handle*, char** text)
{
    *text = nullptr;
    return 0;
}

bool control_list_names(const std::string& list, std::vector<std::string>& names)
{
    if (list.find("missing") != std::string::npos) return false;
    names = {"first.mp3", "second\ntrack.mp3", "missing.mp3"};
    return true;
}

}  // namespace player

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!decoder) {
        decoder = make_handle();
        if (!decoder) return 0;
        // The equalizer file command reads a file; keep it from the fuzzer's
        // choice of names by starting where no such files are.
        if (chdir("/") != 0) return 0;
    }
    Choices c(data, size);
    const uint8_t cut = c.byte();
    const uint8_t frames_between = c.byte() % 8;
    const std::span<const uint8_t> rest = c.rest();

    char* replies = nullptr;
    size_t reply_size = 0;
    std::FILE* out = open_memstream(&replies, &reply_size);
    if (!out) return 0;
    player::settings.keep_open = cut & 1;
    player::remote_begin(out);
    // Read sizes from 1 to 2048 bytes, as the command loop reads.
    const size_t read_size = cut < 128 ? size_t(cut) * 16 + 1 : 2048;
    std::vector<char> buffer;
    for (size_t pos = 0; pos < rest.size() && player::remote_alive();) {
        const size_t n = std::min(read_size, rest.size() - pos);
        buffer.assign(rest.begin() + pos, rest.begin() + pos + n);
        player::remote_handle_input(decoder, buffer.data(), n);
        pos += n;
        for (int f = 0; f < frames_between; ++f) player::remote_play_step(decoder);
    }
    if (player::remote_alive()) player::remote_end_input(decoder);
    for (int f = 0; f < max_frames_per_input && player::remote_play_step(decoder); ++f) {
    }
    std::fclose(out);
    check_replies(replies, reply_size);
    std::free(replies);
    sonivo_close_stream(decoder);
    player::reset_settings();
    return 0;
}
