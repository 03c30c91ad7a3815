// The generic remote-control interface: start-up and FIFO, the command loop
// with its line cutting, the command table with every command and reply,
// track loading, playlist listing, the tag block and the teardown.
#include "control_generic.h"

#include "command_lines.h"
#include "control_hub.h"
#include "front_ends.h"
#include "control_seam.h"

#include "../equalizer.h"
#include "../icy_charset.h"
#include "../messages.h"
#include "../net/httpget.h"
#include "../numbers.h"
#include "../player.h"
#include "../settings.h"
#include "../tag_display.h"
#include "../terminal_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace player {

namespace {

// Drives the player by text commands from standard input or a FIFO and answers each with lines
// that start with "@". The loop polls for input between frames while a track plays and blocks for
// input otherwise. Each read is cut into lines; a line is tried first as a whole-line command,
// then as a word with an argument. Handlers and the end of a track move one shared state between
// stopped, playing and paused, and the audio buffer, when in use, has to be paused, resumed or
// emptied along with it. A track is open exactly when the mode is not stopped.
enum remote_mode_value {
    MODE_STOPPED = 0,
    MODE_PLAYING = 1,
    MODE_PAUSED = 2
};

struct remote_state {
    int mode = MODE_STOPPED;
    bool silent = false;
    bool format_notice = false;
    bool alive = true;
    std::FILE* out = stdout;
    int control_fd = STDIN_FILENO;
    command_lines input;     // the command line being read across reads
    std::string track;       // the name of the track loaded, empty when none
    std::string held;        // command bytes taken during a reconnect pause
    bool held_stop = false;  // they stop or replace the track
    int ending_status = 0;   // the exit status a frame asked for, 0 for none
};

remote_state remote;

// Upper bound of one read. Lines are not joined across reads, so a command that does not arrive
// whole within one read is answered as unfinished.
constexpr size_t command_buffer_size = 2048;
// JUMP takes seconds within this bound (about 31 years), so that turning
// them into frames cannot overflow.
constexpr double max_jump_seconds = 1e9;

constexpr std::array<const char*, 4> version_names = {"1.0", "2.0", "2.5", "x.x"};
constexpr std::array<const char*, 5> mode_names = {"Stereo", "Joint-Stereo", "Dual-Channel", "Single-Channel",
                                                   "Invalid"};
constexpr std::array<const char*, 3> rva_names = {"off", "mix", "album"};

// Looks a name up without ever leaving the array: a negative value is caught before the cast to
// size_t, and whatever is out of range takes the last entry. With version_names, 1 gives "2.0"
// while 7 and -1 both give "x.x". A table whose last entry is a real name, such as rva_names,
// therefore shows that name for bad values.
template <size_t n>
const char* name_or_last(const std::array<const char*, n>& names, int value)
{
    return names[value >= 0 && size_t(value) < n ? size_t(value) : n - 1];
}

// Text from a file, a stream or the command input as one reply line can
// carry it: control characters become placeholders. Replies are UTF-8 by
// protocol, whatever the terminal takes.
std::string reply_text(std::string_view text)
{
    // printable_text takes no encoding argument and goes by this global, so it is switched for the
    // one call and put back. Messages for the terminal, as in open_fifo, need the original value.
    const int terminal_utf8 = globals.utf8_terminal;
    globals.utf8_terminal = 1;
    std::string shown = printable_text(text);
    globals.utf8_terminal = terminal_utf8;
    return shown;
}

// The text of a string up to its first zero byte ("" when empty).
std::string_view string_text(const sonivo_string* s)
{
    if (!s || !s->data || s->fill == 0) return {};
    // strnlen keeps the scan inside fill, so data without a closing zero byte is not read past its
    // end.
    return std::string_view(s->data, strnlen(s->data, s->fill));
}

// Compares whole words without regard to case. Lengths must match first, so "P" does not match
// "PAUSE". The casts to unsigned char are needed because tolower is undefined for negative char
// values, which bytes above 127 can be.
bool same_word(std::string_view a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The words of an argument, split at blanks and tabs.
std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_blank(text[at])) ++at;
        const size_t start = at;
        while (at < text.size() && !is_blank(text[at])) ++at;
        if (at > start) words.push_back(text.substr(start, at - start));
    }
    return words;
}

// An integer that fits an int, in C's notations (decimal, 0 octal, 0x hex).
bool parse_int(std::string_view text, int& value)
{
    int64_t v = 0;
    if (!parse_whole_number(text, 0, v) || v < INT32_MIN || v > INT32_MAX) return false;
    value = int(v);
    return true;
}

void send_invalid_arguments(const char* command, const char* argument)
{
    remote_send("E invalid arguments for %s: %s", command, reply_text(argument).c_str());
}

// ---- tags ----

void send_id3v1(const char* prefix, const sonivo_id3v1* v1)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(v1);
    // Each field as UTF-8 of its width in characters.
    const std::string text =
        fixed_field_utf8(v1->title, sizeof v1->title) + fixed_field_utf8(v1->artist, sizeof v1->artist) +
        fixed_field_utf8(v1->album, sizeof v1->album) + fixed_field_utf8(v1->year, sizeof v1->year) +
        fixed_field_utf8(v1->comment, sizeof v1->comment);
    remote_send("%s ID3:%s%s", prefix, reply_text(text).c_str(), genre_name(bytes[127]));
    remote_send("%s ID3.genre:%i", prefix, int(bytes[127]));
    if (bytes[125] == 0 && bytes[126] != 0) remote_send("%s ID3.track:%i", prefix, int(bytes[126]));
}

void send_id3v2_excerpt(const sonivo_id3v2* v2)
{
    // Fields that are missing or empty produce no line, because remote_send_lines returns at once
    // for them.
    remote_send_lines("I ID3v2.title:%s", v2->title);
    remote_send_lines("I ID3v2.artist:%s", v2->artist);
    remote_send_lines("I ID3v2.album:%s", v2->album);
    remote_send_lines("I ID3v2.year:%s", v2->year);
    remote_send_lines("I ID3v2.comment:%s", v2->comment);
    remote_send_lines("I ID3v2.genre:%s", v2->genre);
}

// The bound of 4 is the full length of an ID3v2 frame name, which may fill the field with no
// closing zero; the language code below is bounded to 3 in the same way.
std::string frame_id(const sonivo_text_entry& e) { return reply_text(std::string_view(e.id, strnlen(e.id, 4))); }
std::string language(const sonivo_text_entry& e) { return reply_text(std::string_view(e.lang, strnlen(e.lang, 3))); }

void send_entry_text(const sonivo_text_entry& e)
{
    if (!string_text(&e.text).empty()) remote_send_lines("T =%s", &e.text);
}

void send_tag_block(sonivo_handle* decoder, const char*)
{
    remote_send("T {");
    sonivo_id3v1* v1 = nullptr;
    sonivo_id3v2* v2 = nullptr;
    if (sonivo_get_id3(decoder, &v1, &v2) != SONIVO_SUCCESS) {
        PLAYER_ERROR("Cannot get ID3 data: %s\n", sonivo_last_error_text(decoder));
        v1 = nullptr;
        v2 = nullptr;
    }
    if (v1) send_id3v1("T", v1);
    if (v2) {
        for (size_t i = 0; i < v2->text_count; ++i) {
            const sonivo_text_entry& e = v2->text_entries[i];
            remote_send("T ID3v2.%s:", frame_id(e).c_str());
            send_entry_text(e);
        }
        for (size_t i = 0; i < v2->extra_count; ++i) {
            const sonivo_text_entry& e = v2->extra_entries[i];
            remote_send("T ID3v2.%s desc(%s):", frame_id(e).c_str(), reply_text(string_text(&e.description)).c_str());
            send_entry_text(e);
        }
        for (size_t i = 0; i < v2->comment_count; ++i) {
            const sonivo_text_entry& e = v2->comment_entries[i];
            remote_send("T ID3v2.%s lang(%s) desc(%s):", frame_id(e).c_str(), language(e).c_str(),
                        reply_text(string_text(&e.description)).c_str());
            send_entry_text(e);
        }
    }
    remote_send("T }");
}

// ---- loading ----

// The file name after its last "/", cut before its last ".".
std::string track_title(const std::string& name)
{
    // The directory part goes first, so a dot in a folder name is not taken for the extension:
    // "a.b/song" gives "song", and "x/live.01.mp3" gives "live.01".
    const size_t slash = name.rfind('/');
    std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = file.rfind('.');
    if (dot != std::string::npos) file.erase(dot);
    return file;
}

// Announces a loaded track by its tags when the decoder flags new ID3 data, and by the title from
// its file name otherwise. The choice rests on the flag alone: if reading the flagged tags fails,
// no title line takes their place. ICY name and URL are added when they are not empty.
void send_track_info(sonivo_handle* decoder, const std::string& name)
{
    if (sonivo_meta_flags(decoder) & SONIVO_NEW_ID3) {
        sonivo_id3v1* v1 = nullptr;
        sonivo_id3v2* v2 = nullptr;
        if (sonivo_get_id3(decoder, &v1, &v2) != SONIVO_SUCCESS) {
            PLAYER_ERROR("Cannot get ID3 data: %s\n", sonivo_last_error_text(decoder));
        } else {
            if (v1) send_id3v1("I", v1);
            if (v2) send_id3v2_excerpt(v2);
        }
    } else {
        remote_send("I %s", reply_text(track_title(name)).c_str());
    }
    if (const std::string icy_name = control_icy_name(); !icy_name.empty())
        remote_send("I ICY-NAME: %s", reply_text(icy_name).c_str());
    if (const std::string icy_url = control_icy_url(); !icy_url.empty())
        remote_send("I ICY-URL: %s", reply_text(icy_url).c_str());
}

// "-" names standard input, which carries the commands unless they come
// through a FIFO: loading from it would decode the command stream.
bool refuse_standard_input(const std::string& name)
{
    if (name != "-" || remote.control_fd != STDIN_FILENO) return false;
    remote_send("E Standard input carries the commands; cannot load from it");
    return true;
}

void remote_load(sonivo_handle* decoder, const std::string& name, int target)
{
    if (refuse_standard_input(name)) return;
    if (control_buffer_on()) {
        control_buffer_discard();
        if (target == MODE_PLAYING) control_buffer_resume();
    }
    if (remote.mode != MODE_STOPPED) {
        track_close();
        remote.mode = MODE_STOPPED;
    }
    if (!track_open(name.c_str())) {
        remote_send("E Error opening stream: %s", reply_text(url_for_display(name)).c_str());
        remote_send("P 0");
        return;
    }
    sonivo_seek_to_sample(decoder, 0, SEEK_SET);
    control_set_current_frame(0);
    send_track_info(decoder, name);
    remote.track = name;
    remote.mode = target;
    remote.format_notice = true;
    remote_send(target == MODE_PAUSED ? "P 1" : "P 2");
}

// "LOADLIST <entry> <url>": lists the list's names, then plays the chosen one
// (0: the last, negative: none).
void load_list(sonivo_handle* decoder, const char* argument)
{
    const char* p = argument;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* const entry_text = p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    const std::string_view entry_word(entry_text, size_t(p - entry_text));
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) {
        remote_send("E empty list name");
        return;
    }
    int64_t entry = 0;
    if (!parse_whole_number(entry_word, 10, entry)) {
        send_invalid_arguments("LOADLIST", argument);
        return;
    }
    if (refuse_standard_input(p)) return;
    std::vector<std::string> names;
    control_list_names(p, names);
    std::string chosen;
    int64_t number = 0;
    for (const auto& name : names) {
        ++number;
        if (entry == number || entry == 0) chosen = name;
        remote_send("I LISTENTRY %lli: %s", static_cast<long long>(number), reply_text(url_for_display(name)).c_str());
    }
    if (names.empty()) remote_send("I LIST EMPTY");
    if (!chosen.empty()) remote_load(decoder, chosen, MODE_PLAYING);
}

// ---- commands with no argument ----

void toggle_pause(sonivo_handle*, const char*)
{
    switch (remote.mode) {
    case MODE_PLAYING:
        remote.mode = MODE_PAUSED;
        if (control_buffer_on()) control_buffer_pause();
        remote_send("P 1");
        break;
    case MODE_PAUSED:
        remote.mode = MODE_PLAYING;
        if (control_buffer_on()) control_buffer_resume();
        remote_send("P 2");
        break;
    default: remote_send("P 0"); break;
    }
}

void stop_track(sonivo_handle*, const char*)
{
    if (remote.mode != MODE_STOPPED) {
        if (control_buffer_on()) {
            control_buffer_pause();
            control_buffer_discard();
        }
        track_close();
        remote.mode = MODE_STOPPED;
    }
    remote_send("P 0");
}

void scan_track(sonivo_handle* decoder, const char*)
{
    if (remote.mode == MODE_STOPPED) {
        remote_send("E No track loaded!");
        return;
    }
    if (sonivo_full_scan(decoder) != SONIVO_SUCCESS)
        remote_send("E %s", sonivo_last_error_text(decoder));
    else
        remote_send("SCAN done");
}

void send_sample_position(sonivo_handle* decoder, const char*)
{
    const int64_t position = sonivo_sample_position(decoder);
    const int64_t total = sonivo_total_samples(decoder);
    if (total < 0)
        remote_send("E %s", sonivo_last_error_text(decoder));
    else
        remote_send("SAMPLE %lli %lli", static_cast<long long>(position), static_cast<long long>(total));
}

void send_format(sonivo_handle* decoder, const char*)
{
    long rate = 0;
    int channels = 0, encoding = 0;
    if (sonivo_query_format(decoder, &rate, &channels, &encoding) != SONIVO_SUCCESS)
        remote_send("E %s", sonivo_last_error_text(decoder));
    else
        remote_send("FORMAT %li %i", rate, channels);
}

void send_equalizer(sonivo_handle* decoder, const char*)
{
    remote_send("SHOWEQ {");
    for (int band = 0; band < 32; ++band) {
        remote_send("SHOWEQ %i : %i : %f", SONIVO_LEFT, band, sonivo_get_equalizer(decoder, SONIVO_LEFT, band));
        remote_send("SHOWEQ %i : %i : %f", SONIVO_RIGHT, band, sonivo_get_equalizer(decoder, SONIVO_RIGHT, band));
    }
    remote_send("SHOWEQ }");
}

void send_state(sonivo_handle* decoder, const char*)
{
    remote_send("STATE {");
    long accurate = 0;
    if (sonivo_query_state(decoder, SONIVO_STATE_ACCURATE, &accurate, nullptr) == SONIVO_SUCCESS)
        remote_send("STATE accurate %li", accurate);
    remote_send("STATE }");
}

// ---- commands with an argument ----

bool in_equalizer_range(double v) { return v >= 0 && v <= 3; }

void simple_equalizer(sonivo_handle* decoder, const char* argument)
{
    const std::vector<std::string_view> words = words_of(argument);
    double bass = 0, mid = 0, treble = 0;
    if (words.size() != 3 || !parse_finite_number(words[0], bass) || !parse_finite_number(words[1], mid) ||
        !parse_finite_number(words[2], treble)) {
        send_invalid_arguments("SEQ", argument);
        return;
    }
    if (in_equalizer_range(bass)) sonivo_set_equalizer(decoder, SONIVO_LR, 0, bass);
    if (in_equalizer_range(mid)) sonivo_set_equalizer(decoder, SONIVO_LR, 1, mid);
    if (in_equalizer_range(treble))
        for (int band = 2; band < 32; ++band) sonivo_set_equalizer(decoder, SONIVO_LR, band, treble);
    remote_send("bass: %f mid: %f treble: %f", bass, mid, treble);
}

void set_equalizer_band(sonivo_handle* decoder, const char* argument)
{
    const std::vector<std::string_view> words = words_of(argument);
    int channel = 0, band = 0;
    double value = 0;
    if (words.size() != 3 || !parse_int(words[0], channel) || !parse_int(words[1], band) ||
        !parse_finite_number(words[2], value)) {
        send_invalid_arguments("EQ", argument);
        return;
    }
    if (sonivo_set_equalizer(decoder, channel, band, value) != SONIVO_SUCCESS)
        remote_send("E failed to set eq: %s", sonivo_last_error_text(decoder));
    else
        remote_send("%i : %i : %f", channel, band, value);
}

void load_equalizer_file(sonivo_handle* decoder, const char* argument)
{
    // The reader takes no file name and is given it through this global, which keeps the new name
    // even when reading fails.
    globals.equalizer_file = argument;
    if (read_equalizer_file(decoder) != 0)
        remote_send("E failed to parse given eq file");
    else
        remote_send("EQFILE done");
}

// A position argument with a sign is a move from the current position.
bool relative(const char* argument)
{
    while (is_blank(*argument)) ++argument;
    return *argument == '+' || *argument == '-';
}

int64_t saturating_add(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

void seek_samples(sonivo_handle* decoder, const char* argument)
{
    if (remote.mode == MODE_STOPPED) {
        remote_send("E No track loaded!");
        return;
    }
    int64_t n = 0;
    if (!parse_whole_number(argument, 10, n)) {
        send_invalid_arguments("SEEK", argument);
        return;
    }
    const int64_t old_position = sonivo_sample_position(decoder);
    if (sonivo_seek_to_sample(decoder, n, relative(argument) ? SEEK_CUR : SEEK_SET) < 0) {
        remote_send("E Error while seeking: %s", sonivo_last_error_text(decoder));
        sonivo_seek_to_sample(decoder, 0, SEEK_SET);
    }
    if (control_buffer_on()) control_buffer_discard();
    const int64_t new_position = sonivo_sample_position(decoder);
    if (new_position <= old_position) sonivo_meta_release(decoder);
    // A relative JUMP after this starts from the frame the seek went to.
    control_set_current_frame(sonivo_frame_number(decoder));
    remote_send("K %lli", static_cast<long long>(new_position));
}

// The JUMP target: frames, or seconds when the argument ends in "s"; false
// when the argument is neither.
bool jump_frames(sonivo_handle* decoder, std::string_view argument, int64_t& frames)
{
    while (!argument.empty() && is_blank(argument.back())) argument.remove_suffix(1);
    if (!argument.empty() && argument.back() == 's') {
        double seconds = 0;
        if (!parse_finite_number(argument.substr(0, argument.size() - 1), seconds)) return false;
        frames = sonivo_seconds_to_frames(decoder, std::clamp(seconds, -max_jump_seconds, max_jump_seconds));
        return true;
    }
    return parse_whole_number(argument, 10, frames);
}

void jump_to_frame(sonivo_handle* decoder, const char* argument)
{
    if (remote.mode == MODE_STOPPED) {
        remote_send("E No track loaded!");
        return;
    }
    int64_t target = 0;
    if (!jump_frames(decoder, argument, target)) {
        send_invalid_arguments("JUMP", argument);
        return;
    }
    const int64_t old_frame = control_current_frame();
    if (relative(argument)) target = saturating_add(target, old_frame);
    const int64_t reached = sonivo_seek_to_frame(decoder, target, SEEK_SET);
    control_set_current_frame(reached);
    if (reached < 0) {
        remote_send("E Error while seeking");
        sonivo_seek_to_frame(decoder, 0, SEEK_SET);
    }
    if (control_buffer_on()) control_buffer_discard();
    if (reached <= old_frame) sonivo_meta_release(decoder);
    remote_send("J %lli", static_cast<long long>(reached));
}

void set_volume(sonivo_handle* decoder, const char* argument)
{
    double percent = 0;
    if (!parse_finite_number(argument, percent)) {
        send_invalid_arguments("VOLUME", argument);
        return;
    }
    sonivo_set_volume(decoder, percent * 0.01);
    double base = 0, effective = 0, rva_db = 0;
    sonivo_get_volume(decoder, &base, &effective, &rva_db);
    remote_send("V %f%%", base * 100);
}

void set_pitch(sonivo_handle* decoder, const char* argument)
{
    double value = 0;
    if (!parse_finite_number(argument, value)) {
        send_invalid_arguments("PITCH", argument);
        return;
    }
    control_apply_pitch(decoder, value);
    remote_send("PITCH %f", settings.pitch);
}

// A word that matches none of the modes leaves the setting alone; the current mode is then applied
// again and reported.
void set_rva(sonivo_handle* decoder, const char* argument)
{
    if (same_word(argument, "off"))
        settings.rva = 0;
    else if (same_word(argument, "mix") || same_word(argument, "radio"))
        settings.rva = 1;
    else if (same_word(argument, "album") || same_word(argument, "audiophile"))
        settings.rva = 2;
    sonivo_set_param(decoder, SONIVO_RVA, settings.rva, 0);
    sonivo_adjust_volume(decoder, 0);
    remote_send("RVA %s", name_or_last(rva_names, int(settings.rva)));
}

// ---- small handlers of the table ----

void be_silent(sonivo_handle*, const char*)
{
    remote.silent = true;
    remote_send("silence");
}

void quit(sonivo_handle*, const char*) { remote.alive = false; }

void load_playing(sonivo_handle* decoder, const char* argument) { remote_load(decoder, argument, MODE_PLAYING); }
void load_paused(sonivo_handle* decoder, const char* argument) { remote_load(decoder, argument, MODE_PAUSED); }

void send_help(sonivo_handle* decoder, const char* argument);

// ---- the command table ----

// One remote command. A command without an argument is the whole line; one
// with an argument is its first word, the argument being the rest of the
// line after the blank that ends the word. Names are matched without regard
// to case.
struct remote_command {
    const char* name;
    const char* short_name;  // null when there is none
    bool takes_argument;
    void (*run)(sonivo_handle* decoder, const char* argument);  // "" for a command without one
    // Its HELP entry after "NAME/SHORT"; each "\n" starts another line of
    // the entry. Null: not listed.
    const char* help;
};

constexpr bool without_argument = false;
constexpr bool with_argument = true;

// In the order HELP lists them.
constexpr remote_command commands[] = {
    {"HELP", "H", without_argument, send_help, ": command listing (LONG/SHORT forms), command case insensitve"},
    {"LOAD", "L", with_argument, load_playing, " <trackname>: load and start playing resource <trackname>"},
    {"LOADPAUSED", "LP", with_argument, load_paused,
     " <trackname>: load but do not start playing resource <trackname>"},
    {"LOADLIST", nullptr, with_argument, load_list,
     " <entry> <url>: load a playlist from given <url>, and display its entries, optionally load and play one of "
     "these specificed by the integer <entry> (<0: just list, 0: play last track, >0:play track with that position "
     "in list)"},
    {"PAUSE", "P", without_argument, toggle_pause, ": pause playback"},
    {"STOP", "S", without_argument, stop_track, ": stop playback (closes file)"},
    {"JUMP", "J", with_argument, jump_to_frame,
     " <frame>|<+offset>|<-offset>|<[+|-]seconds>s: jump to mpeg frame <frame> or change position by offset, same "
     "in seconds if number followed by \"s\""},
    {"VOLUME", "V", with_argument, set_volume, " <percent>: set volume in % (0..100...); float value"},
    {"RVA", nullptr, with_argument, set_rva, " off|(mix|radio)|(album|audiophile): set rva mode"},
    {"EQ", "E", with_argument, set_equalizer_band,
     " <channel> <band> <value>: set equalizer value for frequency band 0 to 31 on channel 1 (left) or 2 (right) or "
     "3 (both)"},
    {"EQFILE", nullptr, with_argument, load_equalizer_file, " <filename>: load EQ settings from a file"},
    {"SHOWEQ", nullptr, without_argument, send_equalizer,
     ": show all equalizer settings (as <channel> <band> <value> lines in a SHOWEQ block (like TAG))"},
    {"SEEK", "K", with_argument, seek_samples,
     " <sample>|<+offset>|<-offset>: jump to output sample position <samples> or change position by offset"},
    {"SCAN", nullptr, without_argument, scan_track, ": scan through the file, building seek index"},
    {"SAMPLE", nullptr, without_argument, send_sample_position,
     ": print out the sample position and total number of samples"},
    {"FORMAT", nullptr, without_argument, send_format, ": print out sampling rate in Hz and channel count"},
    {"SEQ", nullptr, with_argument, simple_equalizer, " <bass> <mid> <treble>: simple eq setting..."},
    {"PITCH", nullptr, with_argument, set_pitch, " <[+|-]value>: adjust playback speed (+0.01 is 1 % faster)"},
    {"SILENCE", nullptr, without_argument, be_silent, ": be silent during playback (meaning silence in text form)"},
    {"STATE", nullptr, without_argument, send_state,
     ": Print auxiliary state info in several lines (just try it to see what info is there)."},
    {"TAG", "T", without_argument, send_tag_block,
     ": Print all available (ID3) tag info, for ID3v2 that gives output of all collected text fields, using the "
     "ID3v2.3/4 4-character names. NOTE: ID3v2 data will be deleted on non-forward seeks.\n"
     "   The output is multiple lines, begin marked by \"@T {\", end by \"@T }\".\n"
     "   ID3v1 data is like in the @I info lines (see below), just with \"@T\" in front.\n"
     "   An ID3v2 data field is introduced via ([ ... ] means optional):\n"
     "    @T ID3v2.<NAME>[ [lang(<LANG>)] desc(<description>)]:\n"
     "   The lines of data follow with \"=\" prefixed:\n"
     "    @T =<one line of content in UTF-8 encoding>"},
    {"QUIT", "Q", without_argument, quit, nullptr},
};

// What HELP says after the commands: the replies that are not answers to one.
constexpr const char* help_notes[] = {
    "meaning of the @S stream info:",
    "S <mpeg-version> <layer> <sampling freq> <mode(stereo/mono/...)> <mode_ext> <framesize> <stereo> <copyright> "
    "<error_protected> <emphasis> <bitrate> <extension> <vbr(0/1=yes/no)>",
    "The @I lines after loading a track give some ID3 info, the format:",
    "     @I ID3:artist  album  year  comment genretext",
    "    where artist,album and comment are exactly 30 characters each, year is 4 characters, genre text "
    "unspecified.",
    "    You will encounter \"@I ID3.genre:<number>\" and \"@I ID3.track:<number>\".",
    "    Then, there is an excerpt of ID3v2 info in the structure",
    "     @I ID3v2.title:Blabla bla Bla",
    "    for every line of the \"title\" data field. Likewise for other fields (author, album, etc).",
};

// A command's HELP entry: "H NAME/SHORT" and its first line, then one
// "H " reply per further line.
void send_help_entry(const remote_command& c)
{
    std::string_view text = c.help;
    const size_t first_end = std::min(text.find('\n'), text.size());
    remote_send("H %s%s%s%.*s", c.name, c.short_name ? "/" : "", c.short_name ? c.short_name : "", int(first_end),
                text.data());
    text.remove_prefix(first_end);
    while (!text.empty()) {
        text.remove_prefix(1);
        const size_t end = std::min(text.find('\n'), text.size());
        remote_send("H %.*s", int(end), text.data());
        text.remove_prefix(end);
    }
}

void send_help(sonivo_handle*, const char*)
{
    remote_send("H {");
    for (const remote_command& c : commands)
        if (c.help) send_help_entry(c);
    for (const char* line : help_notes) remote_send("H %s", line);
    remote_send("H }");
}

const remote_command* find_command(std::string_view word, bool takes_argument)
{
    for (const remote_command& c : commands)
        if (c.takes_argument == takes_argument &&
            (same_word(word, c.name) || (c.short_name && same_word(word, c.short_name))))
            return &c;
    return nullptr;
}

// A line that is a command without an argument runs it; otherwise its first
// word names a command with one, which takes the rest after one blank.
void run_command(sonivo_handle* decoder, const std::string& line)
{
    if (const remote_command* c = find_command(line, without_argument)) {
        c->run(decoder, "");
        return;
    }
    size_t word_start = 0;
    while (word_start < line.size() && is_blank(line[word_start])) ++word_start;
    size_t word_end = word_start;
    while (word_end < line.size() && !is_blank(line[word_end])) ++word_end;
    if (word_end == word_start || word_end + 1 >= line.size()) {
        remote_send("E Unknown command or no arguments: %s", reply_text(line.substr(0, word_end)).c_str());
        return;
    }
    const std::string_view word = std::string_view(line).substr(word_start, word_end - word_start);
    const remote_command* c = find_command(word, with_argument);
    if (!c) {
        remote_send("E Unknown command: %s", reply_text(word).c_str());
        return;
    }
    const std::string rest = line.substr(word_end + 1);
    c->run(decoder, rest.c_str());
}

// ---- the loop ----

void send_line_too_long() { remote_send("E Command line too long (more than %zu bytes)", max_command_line); }

// What the reading loop does with each line it cuts from the input.
command_line_handler command_handler(sonivo_handle* decoder)
{
    return {
        [decoder](std::string_view line) { remote_run_line(decoder, line); },
        send_line_too_long,
    };
}

void send_stream_info(sonivo_handle* decoder)
{
    sonivo_frame_info fi{};
    sonivo_frame_details(decoder, &fi);
    // The frame size is given without the 4-byte MPEG header, so 417 is sent as 413, and sizes up
    // to 4 are sent as 0. Mode 3 is the "Single-Channel" entry of mode_names and gives a channel
    // count of 1; other modes give 2.
    remote_send("S %s %d %ld %s %d %d %d %d %d %d %d %d %d", name_or_last(version_names, fi.version), fi.layer, fi.rate,
                name_or_last(mode_names, fi.mode), fi.mode_ext, fi.framesize > 4 ? fi.framesize - 4 : 0,
                fi.mode == 3 ? 1 : 2, (fi.flags & SONIVO_FRAME_COPYRIGHT) ? 1 : 0,
                (fi.flags & SONIVO_FRAME_CRC) ? 1 : 0, fi.emphasis, fi.bitrate,
                (fi.flags & SONIVO_FRAME_PRIVATE) ? 1 : 0, fi.vbr_kind);
}

// The current ICY title as an "@I ICY-META:" line; false when it could not be fetched.
bool send_icy_title(sonivo_handle* decoder)
{
    char* text = nullptr;
    if (control_icy_text(decoder, &text) != 0) return false;
    if (!text) {
        remote_send("I ICY-META: <nil>");
        return true;
    }
    // The stream's own code (UTF-8 or an 8-bit one) as UTF-8.
    remote_send("I ICY-META: %s", reply_text(icy_text_utf8(text)).c_str());
    return true;
}

void send_progress(sonivo_handle* decoder)
{
    int64_t frame = 0, frames_left = 0;
    double seconds = 0, seconds_left = 0;
    if (sonivo_progress(decoder, 0, control_buffer_used(), &frame, &frames_left, &seconds, &seconds_left) ==
        SONIVO_SUCCESS)
        remote_send("F %lli %lli %3.2f %3.2f", static_cast<long long>(frame), static_cast<long long>(frames_left),
                    seconds, seconds_left);
    // Several ICY titles can come with one frame: each is sent, in order.
    while (sonivo_meta_flags(decoder) & SONIVO_NEW_ICY)
        if (!send_icy_title(decoder)) return;
}

// With keep_open the track stays open and the mode becomes paused, so SEEK and JUMP, which refuse
// a stopped player, can still move back into it. Otherwise the buffer is played out before the
// track is closed.
void end_of_track()
{
    if (settings.keep_open) {
        remote.mode = MODE_PAUSED;
        if (control_buffer_on()) control_buffer_pause();
        remote_send("P 1");
    } else {
        remote.mode = MODE_STOPPED;
        // What the buffer process holds below its preload level would wait
        // for more audio that never comes.
        if (control_buffer_on()) control_buffer_play_out();
        track_close();
        remote_send("P 0");
    }
}

// "none" covers both an empty poll and a wait interrupted by a signal; in either case the loop
// simply goes round again.
enum class wait_result {
    input,
    none,
    failed
};

// Waits for commands, and for requests of the other control interfaces
// (which end the wait as "none": the loop then serves them).
wait_result wait_for_input(bool poll_only)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(remote.control_fd, &readable);
    const int requests = hub_wake_fd();
    if (requests >= 0) FD_SET(requests, &readable);
    timeval zero{0, 0};
    const int r =
        select(std::max(remote.control_fd, requests) + 1, &readable, nullptr, nullptr, poll_only ? &zero : nullptr);
    if (r > 0 && FD_ISSET(remote.control_fd, &readable)) return wait_result::input;
    if (r < 0 && errno != EINTR) return wait_result::failed;
    return wait_result::none;
}

// Only a FIFO that no other process reads may be replaced: anything else
// at the path is left as it is, and so is a FIFO in use (opening it for
// writing without blocking succeeds only when a reader has it open).
bool may_replace_fifo(const char* path)
{
    struct stat st {};
    if (lstat(path, &st) != 0) return errno == ENOENT;
    const std::string shown = printable_text(path);
    if (!S_ISFIFO(st.st_mode)) {
        PLAYER_ERROR("The FIFO path %s exists and is not a FIFO: refusing to replace it.\n", shown.c_str());
        return false;
    }
    const int writer = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
        ::close(writer);
        PLAYER_ERROR("Another process reads the FIFO %s: refusing to replace it.\n", shown.c_str());
        return false;
    }
    return true;
}

int open_fifo()
{
    const char* path = settings.fifo.c_str();
    if (!may_replace_fifo(path)) return -1;
    unlink(path);
    if (mkfifo(path, 0666) != 0) {
        PLAYER_ERROR("Failed to create FIFO at %s (%s)\n", printable_text(path).c_str(), std::strerror(errno));
        return -1;
    }
    // The FIFO made here goes with the process, however it ends (a signal's
    // orderly exit included), so that no stale FIFO is left behind.
    static std::string made;
    if (made.empty()) std::atexit([] { unlink(made.c_str()); });
    made = path;
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        PLAYER_ERROR("Failed to open FIFO at %s (%s)\n", printable_text(path).c_str(), std::strerror(errno));
        unlink(path);
        return -1;
    }
    // Once the first writer is there the FIFO is read without blocking, as
    // after every reopen: the loop reads it until it is empty.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// After the writer closed: opened again without waiting, so that the next
// writer can connect while the loop goes on.
// The new reading end is opened before the old one is closed: a writer that
// comes in between writes into a FIFO that always has a reader, so its
// commands wait in the FIFO instead of being dropped with the last reader.
bool reopen_fifo()
{
    const int fresh = ::open(settings.fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fresh < 0) {
        PLAYER_ERROR("open of fifo failed... %s\n", std::strerror(errno));
        return false;
    }
    ::close(remote.control_fd);
    remote.control_fd = fresh;
    return true;
}

// The commands that stop or replace the track.
bool stops_track(std::string_view line)
{
    size_t start = 0;
    while (start < line.size() && is_blank(line[start])) ++start;
    size_t end = start;
    while (end < line.size() && !is_blank(line[end])) ++end;
    const std::string_view word = line.substr(start, end - start);
    for (const char* name : {"STOP", "S", "QUIT", "Q", "LOAD", "L", "LOADPAUSED", "LP", "LOADLIST", "LL"})
        if (same_word(word, name)) return true;
    return false;
}

// Runs the complete lines of the bytes held during a reconnect pause; an
// unfinished rest stays for the next read to complete.
// The bytes taken during a reconnect pause go to the line reader in the
// order they came, before anything read later (an unfinished line among
// them waits there for its end as any other).
void run_held_lines(sonivo_handle* decoder)
{
    std::string bytes;
    bytes.swap(remote.held);
    remote.held_stop = false;
    remote_handle_input(decoder, bytes.data(), bytes.size());
}

// One pass of the loop: false when it ends (with *status set when that is
// a failure).
bool loop_once(sonivo_handle* decoder, int& status)
{
    front_ends_service(decoder);
    if (!remote.alive) return false;
    if (!remote.held.empty()) {
        run_held_lines(decoder);
        return true;
    }
    if (remote.mode == MODE_PLAYING) {
        const wait_result w = wait_for_input(true);
        if (w == wait_result::failed) {
            std::fprintf(stderr, "Error waiting for command: %s\n", std::strerror(errno));
            status = 1;
            return false;
        }
        if (w == wait_result::none) {
            remote_play_step(decoder);
            status = remote.ending_status;
            return status == 0;
        }
    } else if (wait_for_input(false) != wait_result::input) {
        return true;
    }
    // A FIFO is read until it is empty: a writer that opened and closed it
    // while this end was being replaced leaves no hang-up to poll for, only
    // the end of data that a read finds.
    const bool fifo = !settings.fifo.empty();
    char buffer[command_buffer_size];
    do {
        const ssize_t n = read(remote.control_fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) return true;
            PLAYER_ERROR("command read error: %s\n", std::strerror(errno));
            return false;
        }
        if (n == 0) {
            remote_end_input(decoder);
            return remote.alive && fifo && reopen_fifo();
        }
        remote_handle_input(decoder, buffer, size_t(n));
    } while (fifo && remote.alive);
    return true;
}

}  // namespace

// Text from outside must pass through reply_text before it gets here, since a raw line break would
// split the reply. The flush lets a program reading through a pipe see each reply immediately.
void remote_send(const char* format, ...)
{
    std::fputc('@', remote.out);
    va_list args;
    va_start(args, format);
    std::vfprintf(remote.out, format, args);
    va_end(args);
    std::fputc('\n', remote.out);
    std::fflush(remote.out);
}

// Splits at line feeds, carriage returns and zero bytes, and sends a line when its terminator is
// met, so the last line needs one within fill. Break characters are counted since the last text,
// which makes "\r\n" a single break while keeping blank lines: "a\n\nb" plus a zero byte gives
// "a", "" and "b".
void remote_send_lines(const char* format, const sonivo_string* text)
{
    if (!text || !text->data || text->fill == 0) return;
    const char* data = text->data;
    const char* line_start = data;
    int line_feeds = 0, returns = 0;
    for (size_t i = 0; i < text->fill; ++i) {
        const char c = data[i];
        if (c == '\n' || c == '\r' || c == 0) {
            if (c == '\n') ++line_feeds;
            if (c == '\r') ++returns;
            // True when the breaks come in pairs, which marks a blank line. In "\r\n\r\n" the
            // counts are 1/0, 1/1, 2/1 and 2/2 for returns and feeds; the first sends the text
            // line, the last the one blank line.
            if ((line_feeds || returns) && line_feeds % 2 == 0 && returns % 2 == 0)
                remote_send(format, "");
            else if (line_start)
                remote_send(format, reply_text(std::string_view(line_start, size_t(data + i - line_start))).c_str());
            // Null means that no line is open, so the second half of "\r\n" does not send the same
            // line again.
            line_start = nullptr;
        } else {
            line_feeds = returns = 0;
            if (!line_start) line_start = data + i;
        }
    }
}

void remote_run_line(sonivo_handle* decoder, std::string_view line)
{
    line = line.substr(0, line.find_first_of("\r\n"));
    if (line.size() > max_command_line) {
        send_line_too_long();
        return;
    }
    // The command is the line up to a zero byte in it.
    const std::string command(line.substr(0, line.find('\0')));
    if (!command.empty()) run_command(decoder, command);
}

void remote_begin(std::FILE* out)
{
    remote = remote_state{};
    remote.out = out;
}

bool remote_alive() { return remote.alive; }

int remote_playback_state() { return remote.mode == MODE_PLAYING ? 2 : remote.mode == MODE_PAUSED ? 1 : 0; }

std::string remote_track_name() { return remote.mode == MODE_STOPPED ? std::string() : remote.track; }

bool remote_stop_pending()
{
    while (!remote.held_stop && remote.held.size() < command_buffer_size * 8 &&
           wait_for_input(true) == wait_result::input) {
        char buffer[command_buffer_size];
        const ssize_t n = read(remote.control_fd, buffer, sizeof buffer);
        if (n <= 0) break;
        remote.held.append(buffer, size_t(n));
        // Only complete lines count.
        size_t start = 0;
        for (size_t end; (end = remote.held.find_first_of("\r\n", start)) != std::string::npos; start = end + 1)
            if (stops_track(std::string_view(remote.held).substr(start, end - start))) remote.held_stop = true;
    }
    return remote.held_stop;
}

void remote_handle_input(sonivo_handle* decoder, const char* bytes, size_t count)
{
    remote.input.add(std::string_view(bytes, count), command_handler(decoder));
}

void remote_end_input(sonivo_handle* decoder) { remote.input.finish(command_handler(decoder)); }

bool remote_play_step(sonivo_handle* decoder)
{
    if (remote.mode != MODE_PLAYING) return false;
    const frame_status step = play_one_frame();
    if (ends_player(step)) {
        // The message is out; the loop ends and the player exits with it.
        remote.ending_status = exit_status_of(step);
        return false;
    }
    if (step == frame_status::track_ended) {
        // A command taken during a reconnect pause ends the track itself.
        if (!remote.held_stop) end_of_track();
        return true;
    }
    if (remote.format_notice) {
        send_stream_info(decoder);
        remote.format_notice = false;
    }
    if (!remote.silent) send_progress(decoder);
    return true;
}

int remote_control(sonivo_handle* decoder)
{
    // Replies are flushed line by line (remote_send), as a line-buffered
    // stream would.
    remote_begin(settings.remote_err ? stderr : stdout);
    std::fputs("@R SONIVO (VeKa) v8\n", remote.out);
    std::fflush(remote.out);
    if (!settings.fifo.empty()) {
        // The greeting above is already flushed at this point, which matters because opening the
        // FIFO can block until a writer appears.
        remote.control_fd = open_fifo();
        if (remote.control_fd < 0) return 1;
    }
    int status = 0;
    while (remote.alive && loop_once(decoder, status)) {
    }
    if (status != 0) return status;
    const bool output_complete = control_buffer_end();
    if (!settings.fifo.empty()) {
        ::close(remote.control_fd);
        unlink(settings.fifo.c_str());
    }
    // The result of control_buffer_end decides between the normal 0 and the separate exit value
    // 133.
    return output_complete ? 0 : 133;
}

}  // namespace player
