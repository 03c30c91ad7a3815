// Format fitting of file outputs: a WAV, AU or CDR file holds one format from
// start to end, so the streams written to it are converted to that format.
#include "messages.h"
#include "net/httpget.h"
#include "run_state.h"
#include "settings.h"

#include <sonivo/sonivo.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace player {

namespace {

int channel_bit(int channels) { return channels == 1 ? SONIVO_CH_MONO : SONIVO_CH_STEREO; }

// The rate and channel count the decoder would give the current frame of
// `decoder` if the file's format were not fixed.
void natural_format_of(sonivo_handle* decoder, long& rate, int& channels)
{
    sonivo_frame_info fi{};
    sonivo_frame_details(decoder, &fi);
    rate = settings.rate > 0 ? settings.rate : fi.rate >> settings.down_sample;
    channels = fi.mode == 3 ? 1 : 2;
    if (settings.flags & SONIVO_MONO_MASK) channels = 1;
    if (settings.flags & SONIVO_ALWAYS_STEREO) channels = 2;
}

void natural_format(long& rate, int& channels) { natural_format_of(run.decoder, rate, channels); }

// The encodings the output takes at this rate and channel count.
int allowed_encodings(long rate, int channels)
{
    const int* list = nullptr;
    size_t count = 0;
    sonivo_encoding_list(&list, &count);
    int mask = 0;
    for (size_t i = 0; i < count; ++i)
        if (sonivo_format_check(run.decoder, rate, list[i]) & channel_bit(channels)) mask |= list[i];
    return mask;
}

}  // namespace

// WAV, AU and CDR files hold one format from start to end.
bool writes_one_format_file()
{
    return settings.output_mode == OUTPUT_WAV || settings.output_mode == OUTPUT_AU ||
           settings.output_mode == OUTPUT_CDR;
}

// Keeps the file in the format it was started with: from now on the decoder
// may produce only that format, converting the rate of later streams (a
// forced rate) and their channel count (mixing down or doubling) to it.
void fix_file_format(long rate, int channels, int encoding)
{
    run.file_format_fixed = true;
    run.file_rate = rate;
    run.file_channels = channels;
    run.file_encoding = encoding;
    if (sonivo_set_param(run.decoder, SONIVO_FORCE_RATE, rate, 0) != SONIVO_SUCCESS ||
        sonivo_formats_clear(run.decoder) != SONIVO_SUCCESS ||
        sonivo_format_allow(run.decoder, rate, channel_bit(channels), encoding) != SONIVO_SUCCESS)
        PLAYER_ERROR("Cannot keep the output file's format for later streams: %s\n",
                     sonivo_last_error_text(run.decoder));
}

// With a fixed file format: one note each time the stream's own format
// changes to one that is converted.
void note_conversion()
{
    long rate = 0;
    int channels = 0;
    natural_format(rate, channels);
    if (rate == run.stream_rate && channels == run.stream_channels) return;
    run.stream_rate = rate;
    run.stream_channels = channels;
    if (settings.quiet || (rate == run.file_rate && channels == run.file_channels)) return;
    std::fprintf(stderr, "\nNote: converting %li Hz %s to the output file's %li Hz %s\n", rate,
                 channels == 1 ? "mono" : "stereo", run.file_rate, run.file_channels == 1 ? "mono" : "stereo");
}

// When every input is a local file, the file output takes the highest rate
// and, separately, the highest channel count of the inputs' first frames (a
// rate given with -r wins), so that a short mono intro does not make a whole
// album mono. Other inputs leave the choice to the first track.
void choose_file_format_from_inputs(const std::vector<std::string>& names)
{
    if (!writes_one_format_file() || names.empty()) return;
    // Only regular files can be read ahead: a FIFO or a device would lose
    // what was read.
    for (const auto& name : names) {
        struct stat st {};
        if (name == "-" || is_network_name(name.c_str())) return;
        if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
    }
    // A handle of its own reads the first frames, so that the player's
    // decoder announces the first track's format as new.
    int code = 0;
    sonivo_handle* probe = sonivo_create(nullptr, &code);
    if (!probe) return;
    sonivo_set_param(probe, SONIVO_FLAGS, settings.flags | SONIVO_SILENT, 0);
    long best_rate = 0;
    int best_channels = 0;
    for (const auto& name : names) {
        long rate = 0;
        int channels = 0, encoding = 0;
        if (sonivo_open_path(probe, name.c_str()) != SONIVO_SUCCESS) continue;
        if (sonivo_query_format(probe, &rate, &channels, &encoding) == SONIVO_SUCCESS) {
            natural_format_of(probe, rate, channels);
            best_rate = std::max(best_rate, rate);
            best_channels = std::max(best_channels, channels);
        }
        sonivo_close_stream(probe);
    }
    sonivo_destroy(probe);
    if (best_rate <= 0) return;
    const int encodings = allowed_encodings(best_rate, best_channels);
    if (!encodings) return;
    if (sonivo_set_param(run.decoder, SONIVO_FORCE_RATE, best_rate, 0) != SONIVO_SUCCESS ||
        sonivo_formats_clear(run.decoder) != SONIVO_SUCCESS ||
        sonivo_format_allow(run.decoder, best_rate, channel_bit(best_channels), encodings) != SONIVO_SUCCESS)
        PLAYER_ERROR("Cannot set the output file's format: %s\n", sonivo_last_error_text(run.decoder));
}

}  // namespace player
