// Reading the equalizer file into the decoder.
#include "equalizer.h"

#include "settings.h"

#include <cstdio>

namespace player {

namespace {

constexpr int band_count = 32;

// The next line that is not a comment, at most 254 characters of it (a
// longer line goes on as the next one); false at the end of the file.
bool next_band_line(std::FILE* file, char (&line)[255])
{
    do {
        if (!std::fgets(line, sizeof line, file)) return false;
    } while (line[0] == '#');
    return true;
}

}  // namespace

int read_equalizer_file(sonivo_handle* decoder)
{
    if (globals.equalizer_file.empty()) {
        sonivo_reset_equalizer(decoder);
        return 0;
    }
    std::FILE* file = std::fopen(globals.equalizer_file.c_str(), "r");
    if (!file) {
        std::fprintf(stderr, "Can't open equalizer file '%s'\n", globals.equalizer_file.c_str());
        return -1;
    }
    bool more = true;
    for (int band = 0; band < band_count; ++band) {
        float left = 1.0f, right = 1.0f;
        char line[255];
        more = more && next_band_line(file, line);
        // A factor that is missing or unreadable stays at 1.
        if (more) std::sscanf(line, "%f %f", &left, &right);
        sonivo_set_equalizer(decoder, SONIVO_LEFT, band, left);
        sonivo_set_equalizer(decoder, SONIVO_RIGHT, band, right);
    }
    // A name that opens but cannot be read (a directory) is refused too.
    const bool unreadable = std::ferror(file) != 0;
    std::fclose(file);
    if (unreadable) {
        std::fprintf(stderr, "Can't read equalizer file '%s'\n", globals.equalizer_file.c_str());
        return -1;
    }
    return 0;
}

}  // namespace player
