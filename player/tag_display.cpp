// ID3 tag display and lyrics.
#include "tag_display.h"

#include "settings.h"
#include "terminal_text.h"

#include <array>
#include <cstring>
#include <strings.h>
#include <vector>

namespace player {

namespace {

// The ID3v1 genre list with its later extensions, numbered from 0.
// clang-format off
constexpr std::array<const char*, 148> genre_names = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National folk", "Swing", "Fast-fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam",
    "Club", "Tango", "Samba", "Folklore", "Ballad", "Powder Ballad", "Rhythmic Soul", "Freestyle", "Duet",
    "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House",
    "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap",
    "Heavy Metal", "Black Metal", "Crossover", "Contemporary C", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "SynthPop",
};
// clang-format on

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Joins a piece to the rewritten genre.
void append_piece(std::string& result, std::string_view piece)
{
    // An empty result means no piece has been joined yet, so the first one gets no leading
    // separator.
    if (!result.empty()) result += ", ";
    result += piece;
}

// One shown text and its display length.
struct shown_text {
    // Already converted for the terminal, so it can be printed as it stands.
    std::string text;
    // Characters on a UTF-8 terminal for converted ID3v2 text, otherwise bytes. print_pair pads by
    // this value, so it must be updated whenever text changes.
    size_t length = 0;
    bool present() const { return !text.empty(); }
};

// An empty text marks a missing field. That state is what lets ID3v1 fill a gap and what makes the
// short layout leave a field out.
struct tag_texts {
    shown_text title, artist, album, year, genre, comment;
};

// A view into the library's buffer, cut at the first zero byte or at fill, whichever comes first.
// A null or empty string gives an empty view, so callers need no check of their own.
std::string_view text_of(const sonivo_string* s)
{
    if (!s || !s->data || s->fill == 0) return {};
    return {s->data, strnlen(s->data, s->fill)};
}

// Leaves shown untouched when the frame is missing or empty. A frame that holds only a zero byte
// converts to an empty text and still counts as missing afterwards.
void take_v2_text(const sonivo_string* s, shown_text& shown)
{
    if (s && s->fill > 0) shown.length = terminal_text(text_of(s), shown.text);
}

// Must run after the ID3v2 texts are taken: a text already present wins, and the shorter ID3v1
// field is ignored.
void fill_from_v1(const char* field, size_t size, shown_text& shown)
{
    if (!shown.present()) shown.length = raw_field_text(field, size, shown.text);
}

// A description holding just a terminator has fill above 0 but a zero first byte, and counts as
// none.
bool has_description(const sonivo_text_entry& e) { return e.description.fill > 0 && e.description.data[0] != 0; }

// Encoders and players keep their own data in comments, named by the
// description (gapless and normalisation data, volume adjustments).
bool is_machine_data(const sonivo_text_entry& e)
{
    // Read without a null check: shown_comment gets here only after its first loop found a
    // description in every entry.
    const char* d = e.description.data;
    return strncasecmp(d, "iTun", 4) == 0 || strncasecmp(d, "RVA", 3) == 0;
}

// The one comment shown: the first without description, else the first
// that is not machine data, else none.
const sonivo_string* shown_comment(const sonivo_id3v2* v2)
{
    const sonivo_text_entry* entries = v2->comment_entries;
    // A full pass for entries without description comes first, so such a comment wins even when it
    // stands behind a described one.
    for (size_t i = 0; i < v2->comment_count; ++i)
        if (!has_description(entries[i])) return &entries[i].text;
    for (size_t i = 0; i < v2->comment_count; ++i)
        if (!is_machine_data(entries[i])) return &entries[i].text;
    // take_v2_text accepts the null pointer and leaves the comment empty, open to the ID3v1 one.
    return nullptr;
}

// A recording time ("2003-04-05T12:00") shows as its year.
void keep_year_only(shown_text& year)
{
    const std::string& y = year.text;
    // The size test comes first because y[4] is read next. "2003-04-05" is cut to "2003", while
    // "2003" itself, "2003/04" and "03-04-2005" stay as they are.
    if (y.size() > 4 && (y[4] == '-' || y[4] == 'T') && is_digit(y[0]) && is_digit(y[1]) && is_digit(y[2]) &&
        is_digit(y[3])) {
        year.text.resize(4);
        year.length = 4;
    }
}

tag_texts collect_texts(const sonivo_id3v1* v1, const sonivo_id3v2* v2)
{
    // The ID3v2 block has to come before the ID3v1 block, since the latter fills only what is
    // still empty. Either pointer may be null.
    tag_texts t;
    if (v2) {
        take_v2_text(v2->title, t.title);
        take_v2_text(v2->artist, t.artist);
        take_v2_text(v2->album, t.album);
        take_v2_text(v2->year, t.year);
        // Runs before the ID3v1 year is considered; that field has a fixed size and is not
        // shortened.
        keep_year_only(t.year);
        take_v2_text(v2->genre, t.genre);
        take_v2_text(shown_comment(v2), t.comment);
    }
    if (v1) {
        fill_from_v1(v1->title, sizeof v1->title, t.title);
        fill_from_v1(v1->artist, sizeof v1->artist, t.artist);
        fill_from_v1(v1->album, sizeof v1->album, t.album);
        fill_from_v1(v1->comment, sizeof v1->comment, t.comment);
        fill_from_v1(v1->year, sizeof v1->year, t.year);
    }
    // ID3v2 genres are text that may contain numbers and need rewriting. ID3v1 stores a bare
    // number, looked up directly and clipped to 30 characters, the column width of the short
    // layout.
    if (t.genre.present())
        t.genre.text = rewrite_genre(t.genre.text);
    else if (v1)
        t.genre.text.assign(genre_name(v1->genre), 0, 30);
    // Either branch replaced the text, so the length from take_v2_text no longer holds and is
    // taken again, in bytes.
    t.genre.length = t.genre.text.size();
    return t;
}

// Prints all six labels even when a text is empty, unlike the short layout.
void print_long_layout(const tag_texts& t, std::FILE* stream)
{
    std::fprintf(stream,
                 "\n\tTitle:   %s\n\tArtist:  %s\n\tAlbum:   %s\n\tYear:    %s\n\tGenre:   %s\n\tComment: %s\n\n",
                 t.title.text.c_str(), t.artist.text.c_str(), t.album.text.c_str(), t.year.text.c_str(),
                 t.genre.text.c_str(), t.comment.text.c_str());
}

// Two texts side by side when both fit 30 columns, else each on its own line.
struct pair_layout {
    // These are used as printf formats: this one must take exactly three strings, the other two
    // exactly one each.
    const char* side_by_side;  // first text, filler, second text
    const char* first_alone;
    const char* second_alone;
};

void print_pair(const shown_text& first, const shown_text& second, const pair_layout& layout, std::FILE* stream)
{
    constexpr size_t column = 30;
    // The check on first.length also keeps the subtraction below from wrapping around. A title of
    // 12 gets 18 spaces of filler, so the second label starts in the same place on each paired
    // line.
    if (first.present() && second.present() && first.length <= column && second.length <= column) {
        const std::string filler(column - first.length, ' ');
        std::fprintf(stream, layout.side_by_side, first.text.c_str(), filler.c_str(), second.text.c_str());
        return;
    }
    // Reached when one text is missing or too long; if both are missing, nothing is printed.
    if (first.present()) std::fprintf(stream, layout.first_alone, first.text.c_str());
    if (second.present()) std::fprintf(stream, layout.second_alone, second.text.c_str());
}

void print_short_layout(const tag_texts& t, std::FILE* stream)
{
    print_pair(t.title, t.artist, {"Title:   %s%s  Artist: %s\n", "Title:   %s\n", "Artist:  %s\n"}, stream);
    print_pair(t.comment, t.album, {"Comment: %s%s  Album:  %s\n", "Comment: %s\n", "Album:   %s\n"}, stream);
    print_pair(t.year, t.genre, {"Year:    %s%s  Genre:  %s\n", "Year:    %s\n", "Genre:   %s\n"}, stream);
}

// Lyrics line by line; "\r\n" is one line break, as are a lone "\r" or "\n".
void print_lyrics_lines(std::string_view text)
{
    std::string shown;
    size_t start = 0;
    while (start < text.size()) {
        // Lines are split before conversion, because terminal_text would turn the break characters
        // into placeholders.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        terminal_text(text.substr(start, end - start), shown);
        std::printf(" %s\n", shown.c_str());
        // The last line had no break after it. When the text does end in a break, start reaches
        // the size and the loop stops without an extra empty line.
        if (end == text.size()) break;
        start = end + 1;
        // For "a\r\nb" the break is found at 1 and start moves from 2 to 3, so no empty line
        // appears between the two.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
}

void print_lyrics(const sonivo_id3v2& v2)
{
    for (size_t n = 0; n < v2.text_count; ++n) {
        const sonivo_text_entry& entry = v2.text_entries[n];
        // Text entries hold other frames too; the id is compared as four raw bytes, with no
        // terminator needed.
        if (std::memcmp(entry.id, "USLT", 4) != 0) continue;
        std::string description;
        terminal_text(text_of(&entry.description), description);
        std::printf("Lyrics begin, language: %.3s; %s\n\n", entry.lang, description.c_str());
        print_lyrics_lines(text_of(&entry.text));
        std::printf("\nLyrics end.\n");
    }
}

// A refinement that only repeats a numbered genre's name ("(17)Rock").
bool repeats_a_name(std::string_view refinement, const std::vector<const char*>& names)
{
    for (const char* name : names)
        if (refinement.size() == std::strlen(name) && strncasecmp(refinement.data(), name, refinement.size()) == 0)
            return true;
    return false;
}

// The chapter lines: with the long layout and from verbosity 1 on.
void print_chapters(sonivo_handle* decoder, std::FILE* stream)
{
    const sonivo_chapter* chapters = nullptr;
    size_t count = 0;
    if (sonivo_get_chapters(decoder, &chapters, &count, nullptr, nullptr) != SONIVO_SUCCESS) return;
    for (size_t i = 0; i < count; ++i) {
        const sonivo_chapter& c = chapters[i];
        std::string name;
        terminal_text(c.title && *c.title ? c.title : c.id, name);
        std::fprintf(stream, "Chapter %d: %s (%s-%s)\n", int(i + 1), name.c_str(), chapter_time(c.start_ms).c_str(),
                     chapter_time(c.end_ms).c_str());
    }
}

}  // namespace

std::string chapter_time(uint32_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lu:%02lu.%03lu", (unsigned long)(ms / 60000), (unsigned long)(ms / 1000 % 60),
                  (unsigned long)(ms % 1000));
    return text;
}

const char* genre_name(long number)
{
    // The sign is tested before the cast, as a negative number would otherwise become a huge
    // index.
    return number >= 0 && size_t(number) < genre_names.size() ? genre_names[size_t(number)] : "Unknown";
}

std::string rewrite_genre(std::string_view text)
{
    std::string result;
    std::vector<const char*> names;  // the numbered genres' names, in order
    size_t rest = 0;                 // where the text not turned into names starts
    size_t i = 0;
    while (i < text.size()) {
        // Outside a number: "(" or a digit starts one, anything else ends the scan.
        if (text[i] == '(')
            ++i;
        else if (!is_digit(text[i])) {
            rest = i;
            break;
        }
        const size_t digits_start = i;
        long value = 0;
        while (i < text.size() && is_digit(text[i])) {
            if (value <= long(genre_names.size())) value = value * 10 + (text[i] - '0');  // saturates past the list
            ++i;
        }
        const bool closed = i == text.size() || text[i] == ')' || text[i] == '\n' || text[i] == '\r';
        if (!closed) {
            if (i < text.size() && text[i] == '(') rest = i;
            break;
        }
        if (i == digits_start) break;  // "()" holds no number
        names.push_back(genre_name(value));
        append_piece(result, names.back());
        if (i < text.size()) ++i;  // past the closing character
        rest = i;
    }
    if (rest < text.size() && !repeats_a_name(text.substr(rest), names)) append_piece(result, text.substr(rest));
    return result;
}

void show_tags(sonivo_handle* decoder, bool long_layout, std::FILE* stream)
{
    sonivo_id3v1* v1 = nullptr;
    sonivo_id3v2* v2 = nullptr;
    if (sonivo_get_id3(decoder, &v1, &v2) != SONIVO_SUCCESS || (!v1 && !v2)) return;
    const tag_texts texts = collect_texts(v1, v2);
    if (long_layout)
        print_long_layout(texts, stream);
    else
        print_short_layout(texts, stream);
    if (long_layout || settings.verbose > 0) print_chapters(decoder, stream);
    if ((settings.app_flags & APP_LYRICS) && v2) print_lyrics(*v2);
}

}  // namespace player
