// The track list: reading plain, M3U and PLS lists, relative names, entry
// selection and listing, shuffle, random play and the order of play.
#include "playlist.h"

#include "httpget.h"
#include "messages.h"
#include "settings.h"
#include "terminal_text.h"
#include "tls.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <utility>

namespace player {

namespace {

enum list_type {
    TYPE_UNKNOWN = 0,
    TYPE_M3U = 1,
    TYPE_PLS = 2,
    TYPE_NO_LIST = 3
};

struct entry {
    std::string name;
    unsigned long stamp = 0;       // play counter when last handed out, 0 never
    bool from_track_list = false;  // came from a list that was given as a track
};

struct track_list {
    std::vector<entry> entries;
    size_t position = 0;        // index of the next entry in normal order
    unsigned long counter = 0;  // names handed out so far
    unsigned long current = 0;  // 1-based number of the entry last handed out
    long loop_countdown = 1;
};

track_list list;

// Where list lines come from: a stdio stream (file or standard input), a
// network descriptor read through the transport, or a text in memory.
struct line_input {
    std::FILE* file = nullptr;
    bool close_file = false;
    int fd = -1;
    std::string text;  // network bytes read ahead, or the whole text in memory
    size_t text_pos = 0;
    bool from_memory = false;

    ~line_input()
    {
        if (file && close_file) std::fclose(file);
        if (fd >= 0) transport_close(fd);
    }

    // The next byte, or -1 at the end of input.
    int next_byte()
    {
        if (file) return std::getc(file);
        if (text_pos < text.size()) return static_cast<unsigned char>(text[text_pos++]);
        if (from_memory || fd < 0) return -1;
        char piece[4096];
        const ssize_t got = transport_read(fd, piece, sizeof piece);
        if (got <= 0) return -1;
        text.assign(piece, size_t(got));
        text_pos = 1;
        return static_cast<unsigned char>(text[0]);
    }
};

enum class line_result {
    line,
    end,
    too_long
};

// One line without its line feed (a last line without one is kept).
line_result read_line(line_input& in, std::string& line)
{
    line.clear();
    for (;;) {
        const int c = in.next_byte();
        if (c < 0) return line.empty() ? line_result::end : line_result::line;
        if (c == '\n') return line_result::line;
        line += char(c);
        if (line.size() > max_line_length) return line_result::too_long;
    }
}

// The state of reading one list.
struct list_reader {
    std::string name;       // the list name ("" for standard input)
    std::string directory;  // the name up to and with its last "/"
    int type = TYPE_UNKNOWN;
    bool first_line = true;
    unsigned long entry_number = 0;
    bool collect_only = false;  // fill `collected` instead of the track list
    std::vector<std::string> collected;
};

bool starts_with_nocase(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool has_m3u_extension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && strcasecmp(name.c_str() + dot, ".m3u") == 0;
}

const char* type_name(int type)
{
    return type == TYPE_M3U ? "M3U" : type == TYPE_PLS ? "PLS (Winamp/Shoutcast)" : "???";
}

// The first line decides (or reports) the list type. False when the line
// was the PLS marker and the next line counts as the first again.
bool settle_type(list_reader& r, const std::string& line)
{
    if (r.type != TYPE_UNKNOWN) {
        if (settings.verbose >= 1) std::fprintf(stderr, "Note: Interpreting as %s playlist\n", type_name(r.type));
        r.first_line = false;
        return true;
    }
    if (line == "[playlist]") {
        std::fputs("Note: detected Shoutcast/Winamp PLS playlist\n", stderr);
        r.type = TYPE_PLS;
        return false;
    }
    if (starts_with_nocase(line, "#M3U") || starts_with_nocase(line, "#EXTM3U") || has_m3u_extension(r.name)) {
        if (settings.verbose >= 1) std::fputs("Note: detected M3U playlist type\n", stderr);
    } else if (settings.verbose >= 1) {
        std::fputs("Note: guessed M3U playlist type\n", stderr);
    }
    r.type = TYPE_M3U;
    r.first_line = false;
    return true;
}

bool from_network(const list_reader& r) { return is_network_name(r.name.c_str()); }

// A text of the list as the listing prints it: that of a list from the
// network made valid UTF-8, stripped of control characters and converted
// for the terminal first.
std::string listed_text(const list_reader& r, const std::string& text)
{
    if (!from_network(r)) return text;
    std::string shown;
    terminal_text(outside_text_utf8(text), shown);
    return shown;
}

// The entry name a PLS line gives, or empty for a line without one.
std::string pls_entry(const list_reader& r, const std::string& line)
{
    if (!starts_with_nocase(line, "File")) {
        if (settings.listentry < 0) std::printf("#metainfo %s\n", listed_text(r, line).c_str());
        return {};
    }
    const size_t equals = line.find('=', 4);
    if (equals == std::string::npos) {
        std::fputs("Warning: Invalid PLS line (no '=' after 'File') - corrupt playlist file?\n", stderr);
        return {};
    }
    if (equals + 1 == line.size()) {
        std::fputs("Warning: Invalid PLS line (empty filename) - corrupt playlist file?\n", stderr);
        return {};
    }
    return line.substr(equals + 1);
}

// True when the name begins with a URL scheme ("file:", "ftp:", a drive
// letter "C:"): letters, digits, "+", "-" and "." after a letter, then ":".
bool has_scheme(const std::string& name)
{
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    const size_t end = name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
    return end != std::string::npos && name[end] == ':';
}

// The URL an entry of a list fetched from `list_url` names: an http or https
// URL as it is, else the entry resolved against the list's URL ("//host/x"
// on its scheme, "/x" on its host, "x" in its folder). Empty for an entry
// with another scheme, which would reach past the network.
std::string network_entry(const std::string& list_url, const std::string& name)
{
    if (is_network_name(name.c_str())) return name;
    if (has_scheme(name)) return {};
    const size_t scheme_end = list_url.find("//") + 2;  // the list's URL is http:// or https://
    if (name.compare(0, 2, "//") == 0) return list_url.substr(0, scheme_end - 2) + name;
    const size_t path_start = std::min(list_url.find('/', scheme_end), list_url.size());
    if (name[0] == '/') return list_url.substr(0, path_start) + name;
    const size_t path_end = std::min(list_url.find_first_of("?#", path_start), list_url.size());
    const size_t slash = path_end > path_start ? list_url.rfind('/', path_end - 1) : std::string::npos;
    if (slash == std::string::npos || slash < path_start) return list_url.substr(0, path_start) + "/" + name;
    return list_url.substr(0, slash + 1) + name;
}

void add_entry(std::string name) { list.entries.push_back(entry{std::move(name), 0}); }

// Handles one line of the list: adds, lists or skips it.
void take_line(list_reader& r, std::string line)
{
    line.resize(std::min(line.size(), line.find_first_of(std::string("\0\t\r\n", 4))));
    if (r.first_line && !settle_type(r, line)) return;
    for (char& c : line)
        if (c == '\\') c = '/';
    if (line.empty()) return;
    std::string name;
    if (r.type == TYPE_PLS) {
        name = pls_entry(r, line);
        if (name.empty()) return;
    } else if (line[0] == '#') {
        if (settings.listentry < 0) std::printf("%s\n", listed_text(r, line).c_str());
        return;
    } else {
        name = line;
    }
    if (from_network(r)) {
        const std::string named = name;
        name = network_entry(r.name, named);
        if (name.empty()) {
            PLAYER_ERROR("Skipping %s: a playlist from the network may not name local files\n",
                         printable_text(url_for_display(named)).c_str());
            return;
        }
    } else if (!r.directory.empty() && name[0] != '/' && !is_network_name(name.c_str())) {
        name = r.directory + name;
    }
    ++r.entry_number;
    if (r.collect_only) {
        r.collected.push_back(name);
        return;
    }
    if (settings.listentry < 0) {
        std::printf("#entry %lu\n%s\n", r.entry_number, listed_text(r, url_for_display(name)).c_str());
        return;
    }
    if (settings.listentry == 0 || static_cast<unsigned long>(settings.listentry) == r.entry_number ||
        (settings.app_flags & APP_CONTINUE))
        add_entry(name);
}

// Reads every line of the list; false when a line was too long.
bool read_all_lines(list_reader& r, line_input& in)
{
    std::string line;
    for (;;) {
        switch (read_line(in, line)) {
        case line_result::end: return true;
        case line_result::too_long:
            PLAYER_ERROR("playlist line longer than %zu bytes; the rest of the list is ignored\n", max_line_length);
            return false;
        case line_result::line: take_line(r, line); break;
        }
    }
}

// What opening an HTTP list gave.
enum class http_list {
    list,
    single_track,
    failed
};

http_list open_http_list(list_reader& r, line_input& in)
{
    http_info info;
    const int fd = http_open(r.name, info);
    if (fd < 0) return http_list::failed;
    if (!(settings.app_flags & APP_IGNORE_MIME) && !info.content_type.empty()) {
        const int bits = mime_classify(info.content_type);
        if (bits & MIME_M3U)
            r.type = TYPE_M3U;
        else if (bits & MIME_PLS)
            r.type = TYPE_PLS;
        else {
            transport_close(fd);
            if (bits & MIME_AUDIO) return http_list::single_track;
            PLAYER_ERROR(
                "Unknown playlist MIME type %s; maybe sonivo can support it in future if you report this "
                "to the maintainer.\n",
                printable_text(info.content_type).c_str());
            return http_list::failed;
        }
    }
    in.fd = fd;
    return http_list::list;
}

// Reads the list named by -@ into the track list. False when loading must
// end without the command-line names (unreadable file, audio URL, long line).
bool load_list(const std::string& list_name)
{
    list_reader r;
    line_input in;
    r.name = list_name == "-" ? std::string() : list_name;
    const size_t slash = r.name.rfind('/');
    if (slash != std::string::npos) r.directory = r.name.substr(0, slash + 1);

    if (r.name.empty()) {
        in.file = stdin;
    } else if (is_network_name(r.name.c_str())) {
        switch (open_http_list(r, in)) {
        case http_list::failed: PLAYER_ERROR("Invalid playlist from http_open()!\n\n"); return true;
        case http_list::single_track:
            if (settings.listentry < 0) {
                std::printf("#note you gave me a file url, no playlist, so...\n#entry 1\n%s\n",
                            url_for_display(r.name).c_str());
            } else {
                std::fputs(
                    "Note: MIME type indicates that this is no playlist but an mpeg audio file... reopening "
                    "as such.\n",
                    stderr);
                add_entry(r.name);
            }
            return false;
        case http_list::list: break;
        }
    } else {
        in.file = std::fopen(r.name.c_str(), "r");
        if (!in.file) {
            std::fprintf(stderr, "%s: %s\n", r.name.c_str(), std::strerror(errno));
            return false;
        }
        in.close_file = true;
    }
    if (settings.verbose >= 1)
        std::fprintf(stderr, "Using playlist from %s ...\n",
                     r.name.empty() ? "standard input" : url_for_display(r.name).c_str());
    return read_all_lines(r, in);
}

// A uniform draw below n from the system generator, without modulo bias.
size_t uniform_below(size_t n)
{
    if (n < 2) return 0;
    const long range = 2147483647L;
    const long limit = range - range % long(n);
    long value = 0;
    do value = random();
    while (value >= limit);
    return size_t(value % long(n));
}

void print_entries(const char* heading)
{
    std::fputs(heading, stderr);
    for (const auto& e : list.entries) std::fprintf(stderr, "%s\n", url_for_display(e.name).c_str());
    std::fputc('\n', stderr);
}

void shuffle_entries()
{
    const size_t fill = list.entries.size();
    for (size_t i = 0; i < fill; ++i) std::swap(list.entries[i], list.entries[i + uniform_below(fill - i)]);
    if (settings.verbose >= 2) print_entries("\nshuffled playlist:\n");
}

// Normal and shuffle order: each entry `loop` times in a row; a negative
// loop count repeats the current entry for ever, 0 plays nothing.
long next_in_order()
{
    while (list.position < list.entries.size()) {
        const size_t index = list.position;
        if (list.loop_countdown < 0) return long(index);
        if (list.loop_countdown > 0 && --list.loop_countdown != 0) return long(index);
        const bool play = list.loop_countdown == 0 && settings.loop != 0;
        list.loop_countdown = settings.loop;
        ++list.position;
        if (play) return long(index);
    }
    return -1;
}

// Random order: no entry again within half a list's worth of plays.
long next_at_random()
{
    const size_t fill = list.entries.size();
    for (;;) {
        const size_t index = uniform_below(fill);
        const entry& e = list.entries[index];
        if (e.stamp == 0 || list.counter - e.stamp > fill / 2) return long(index);
    }
}

}  // namespace

void playlist_prepare(const std::vector<std::string>& names)
{
    list = track_list{};
    srandom(unsigned(std::time(nullptr)));
    list.loop_countdown = settings.loop;
    if ((settings.app_flags & APP_CONTINUE) && settings.listentry > 0) list.position = size_t(settings.listentry - 1);
    if (settings.list.empty() || load_list(settings.list))
        for (const auto& name : names) add_entry(name);
    if (settings.verbose >= 2) print_entries("\nplaylist in normal order:\n");
    if (settings.shuffle == 1) shuffle_entries();
}

const char* playlist_next()
{
    if (list.entries.empty()) return nullptr;
    ++list.counter;
    const long index = settings.shuffle == 2 ? next_at_random() : next_in_order();
    if (index < 0) return nullptr;
    entry& chosen = list.entries[size_t(index)];
    chosen.stamp = list.counter;
    list.current = static_cast<unsigned long>(index) + 1;
    return chosen.name.c_str();
}

unsigned long playlist_position() { return list.current; }
unsigned long playlist_count() { return list.entries.size(); }

void playlist_step_back(unsigned long entries)
{
    list.position = list.position > entries ? list.position - entries : 0;
    list.loop_countdown = settings.loop;
}

void playlist_print(std::FILE* out, bool mark)
{
    for (size_t i = 0; i < list.entries.size(); ++i) {
        const char* prefix = !mark ? "" : i + 1 == list.position ? "> " : "  ";
        std::fprintf(out, "%s%s\n", prefix, printable_text(url_for_display(list.entries[i].name)).c_str());
    }
}

void playlist_free() { list = track_list{}; }

void playlist_replace(const std::vector<std::string>& names)
{
    list = track_list{};
    list.loop_countdown = settings.loop;
    for (const std::string& name : names) list.entries.push_back(entry{name, 0, false});
}

void playlist_append(const std::vector<std::string>& names)
{
    for (const std::string& name : names) list.entries.push_back(entry{name, 0, false});
}

bool playlist_select(size_t index)
{
    if (index >= list.entries.size()) return false;
    list.position = index;
    list.loop_countdown = settings.loop;
    return true;
}

bool playlist_expand_current(int fd, int mime_bits, const std::string& url)
{
    if (list.current == 0 || list.current > list.entries.size()) return false;
    const size_t at = list.current - 1;
    // A list given as a track expands once: one of its own entries that is
    // a list again is not followed, so a list naming itself cannot loop.
    if (list.entries[at].from_track_list) return false;
    list_reader r;
    r.name = url;
    r.collect_only = true;
    r.type = mime_bits & MIME_PLS ? TYPE_PLS : TYPE_M3U;
    const size_t slash = url.rfind('/');
    if (slash != std::string::npos) r.directory = url.substr(0, slash + 1);
    line_input in;
    in.fd = fd;
    if (settings.verbose >= 1) std::fprintf(stderr, "Using playlist from %s ...\n", url_for_display(url).c_str());
    read_all_lines(r, in);
    std::vector<entry> added;
    for (std::string& name : r.collected) added.push_back(entry{std::move(name), 0, true});
    list.entries.erase(list.entries.begin() + ptrdiff_t(at));
    list.entries.insert(list.entries.begin() + ptrdiff_t(at), added.begin(), added.end());
    list.position = at;
    list.loop_countdown = settings.loop;
    return true;
}

std::vector<std::string> playlist_names()
{
    std::vector<std::string> names;
    for (const auto& e : list.entries) names.push_back(e.name);
    return names;
}

std::vector<std::string> playlist_parse_text(const std::string& text, const std::string& list_name)
{
    list_reader r;
    r.name = list_name;
    r.collect_only = true;
    const size_t slash = list_name.rfind('/');
    if (slash != std::string::npos) r.directory = list_name.substr(0, slash + 1);
    line_input in;
    in.text = text;
    in.from_memory = true;
    read_all_lines(r, in);
    return std::move(r.collected);
}

}  // namespace player
