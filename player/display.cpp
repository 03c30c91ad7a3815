// Stream header, status line and ICY title on standard error.
#include "display.h"

#include "icy_charset.h"
#include "settings.h"
#include "terminal_text.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace player {

namespace {

constexpr std::array<const char*, 4> version_names = {"1.0", "2.0", "2.5", "x.x"};
constexpr std::array<const char*, 4> layer_names = {"Unknown", "I", "II", "III"};
constexpr std::array<const char*, 5> long_mode_names = {"Stereo", "Joint-Stereo", "Dual-Channel", "Single-Channel",
                                                        "Invalid"};
constexpr std::array<const char*, 5> short_mode_names = {"stereo", "joint-stereo", "dual-channel", "mono", "invalid"};
constexpr std::array<const char*, 3> rva_mode_names = {"off", "mix", "album"};

// A name from a table; values past its end (or negative ones) take the last
// entry ("x.x", "Invalid"), except layers, which fall back to "Unknown".
template <size_t n>
const char* last_if_beyond(const std::array<const char*, n>& names, int value)
{
    return names[value >= 0 && size_t(value) < n ? size_t(value) : n - 1];
}

const char* layer_name(int layer) { return layer >= 1 && layer <= 3 ? layer_names[size_t(layer)] : layer_names[0]; }

const char* rva_mode_name(long rva)
{
    return rva >= 0 && size_t(rva) < rva_mode_names.size() ? rva_mode_names[size_t(rva)] : "???";
}

// Samples per frame, needed to turn a free-format frame size into kbit/s;
// -1 for an unknown layer or version.
int samples_per_frame(int version, int layer)
{
    constexpr int mpeg1[] = {384, 1152, 1152};
    constexpr int lsf[] = {384, 1152, 576};
    if (layer < 1 || layer > 3 || version < 0 || version > 2) return -1;
    return version == 0 ? mpeg1[layer - 1] : lsf[layer - 1];
}

// The stream facts the header shows, with the frame size counted without its
// 4 header bytes (the decoder reports it with them).
struct stream_facts {
    sonivo_frame_info info{};
    int body_size = 0;
};

bool read_stream_facts(sonivo_handle* decoder, stream_facts& facts)
{
    if (sonivo_frame_details(decoder, &facts.info) != SONIVO_SUCCESS) return false;
    facts.body_size = facts.info.framesize - 4;
    return true;
}

// The bitrate as the headers show it. A free-format stream has no bitrate in
// its header, so it is derived from the frame size; the long header counts
// the 4 header bytes in that size, the short one does not.
std::string bitrate_text(const stream_facts& facts, int header_bytes)
{
    const sonivo_frame_info& i = facts.info;
    char text[64];
    switch (i.vbr_kind) {
    case 0:
        if (i.bitrate != 0) {
            std::snprintf(text, sizeof text, "%d kbit/s", i.bitrate);
        } else {
            const double kbits =
                double(i.rate) * 0.008 * (facts.body_size + header_bytes) / samples_per_frame(i.version, i.layer) + 0.5;
            std::snprintf(text, sizeof text, "%d kbit/s (free format)", int(kbits));
        }
        return text;
    case 1: return "VBR";
    case 2: std::snprintf(text, sizeof text, "%d kbit/s ABR", i.abr_rate); return text;
    default: return "???";
    }
}

const char* yes_no(int flags, int bit) { return (flags & bit) ? "Yes" : "No"; }

// Whether standard error takes output now: a slow or suspended terminal must
// not stall playback for the sake of a status line.
bool standard_error_ready()
{
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

// A volume factor in percent, rounded half up and kept within what the
// three-digit field's unsigned type can hold.
unsigned percent(double factor)
{
    const double value = std::floor(factor * 100.0 + 0.5);
    if (!(value > 0)) return 0;
    return value < 4294967295.0 ? unsigned(value) : 4294967295u;
}

// Whole seconds that fit the status line's unsigned fields.
unsigned long whole(double seconds) { return seconds < 1e15 ? (unsigned long)seconds : 999999999999999ul; }

// The ICY text the decoder received, if it has new text.
void show_new_icy_text(sonivo_handle* decoder)
{
    if (!(sonivo_meta_flags(decoder) & SONIVO_NEW_ICY)) return;
    char* text = nullptr;
    if (sonivo_get_icy(decoder, &text) == SONIVO_SUCCESS && text) show_icy_text(text, stderr);
}

}  // namespace

void show_header_long(sonivo_handle* decoder)
{
    stream_facts facts;
    if (!read_stream_facts(decoder, facts)) return;
    const sonivo_frame_info& i = facts.info;
    std::fprintf(stderr, "MPEG %s, Layer: %s, Freq: %ld, mode: %s, modext: %d, BPF : %d\n",
                 last_if_beyond(version_names, i.version), layer_name(i.layer), i.rate,
                 last_if_beyond(long_mode_names, i.mode), i.mode_ext, facts.body_size);
    std::fprintf(stderr, "Channels: %d, copyright: %s, original: %s, CRC: %s, emphasis: %d.\n", i.mode == 3 ? 1 : 2,
                 yes_no(i.flags, SONIVO_FRAME_COPYRIGHT), yes_no(i.flags, SONIVO_FRAME_ORIGINAL),
                 yes_no(i.flags, SONIVO_FRAME_CRC), i.emphasis);
    std::fprintf(stderr, "Bitrate: %s Extension value: %d\n", bitrate_text(facts, 4).c_str(),
                 (i.flags & SONIVO_FRAME_PRIVATE) ? 1 : 0);
}

void show_header_short(sonivo_handle* decoder)
{
    stream_facts facts;
    if (!read_stream_facts(decoder, facts)) return;
    const sonivo_frame_info& i = facts.info;
    std::fprintf(stderr, "MPEG %s layer %s, %s, %ld Hz %s\n", last_if_beyond(version_names, i.version),
                 layer_name(i.layer), bitrate_text(facts, 0).c_str(), i.rate, last_if_beyond(short_mode_names, i.mode));
}

clock_fields clock_of(double seconds)
{
    clock_fields c{};
    c.sign = seconds < 0 ? '-' : ' ';
    double t = std::fabs(seconds);
    if (!std::isfinite(t)) t = 0;
    const unsigned long s = whole(t);
    if (t < 3600) {
        c.first = s / 60;
        c.second = s % 60;
        c.third = whole(t * 100) % 100;
        c.separator = '.';
    } else {
        c.first = s / 3600;
        c.second = s % 3600 / 60;
        c.third = s % 60;
        c.separator = ':';
    }
    return c;
}

void show_status_line(sonivo_handle* decoder, int64_t frame_offset, size_t buffered)
{
    if (!standard_error_ready()) return;
    int64_t frame = 0, frames_left = 0;
    double seconds = 0, seconds_left = 0, base = 0, effective = 0;
    if (sonivo_progress(decoder, frame_offset, buffered, &frame, &frames_left, &seconds, &seconds_left) ==
            SONIVO_SUCCESS &&
        sonivo_get_volume(decoder, &base, &effective, nullptr) == SONIVO_SUCCESS) {
        const clock_fields now = clock_of(seconds);
        const clock_fields left = clock_of(seconds_left);
        std::fprintf(stderr,
                     "\rFrame# %5lli [%5lli], Time:%c%02lu:%02lu%c%02lu%c[%02lu:%02lu%c%02lu], RVA:%6s, Vol: %3u(%3u)",
                     static_cast<long long>(frame), static_cast<long long>(frames_left), now.sign, now.first,
                     now.second, now.separator, now.third, left.sign, left.first, left.second, left.separator,
                     left.third, rva_mode_name(settings.rva), percent(base), percent(effective));
        if (settings.buffer > 0) std::fprintf(stderr, ", [%8ld] ", long(buffered));
    }
    show_new_icy_text(decoder);
}

void erase_status_line() { std::fprintf(stderr, "\r%87s\r", ""); }

void show_icy_text(const char* received, std::FILE* stream)
{
    if (!received) return;
    std::string shown;
    terminal_text(icy_text_utf8(received), shown);
    if (!shown.empty()) std::fprintf(stream, "\nICY-META: %s\n", shown.c_str());
}

void show_icy_title(sonivo_handle* decoder, std::FILE* stream)
{
    char* text = nullptr;
    if (sonivo_get_icy(decoder, &text) != SONIVO_SUCCESS) return;
    show_icy_text(text, stream);
}

}  // namespace player
