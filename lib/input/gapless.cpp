// Xing/Info/LAME info frames and gapless trimming: reads the track length,
// byte count, table of contents, VBR kind, ReplayGain and encoder delay and
// padding from the info frame, turns delay and padding into output-sample
// offsets and cuts the first and last output frames so that the caller gets
// exactly the encoded signal.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <cstring>

#include "gapless.h"

#include "diag.h"
#include "handle.h"
#include "id3.h"
#include "parse.h"
#include "vbri.h"

namespace sonivo {

namespace {

// The synthesis filterbank's delay, present at both ends of the output.
constexpr int64_t decoder_delay = 529;
// Larger frame counts are taken as damage and ignored.
constexpr uint32_t max_info_frames = 932067;
// LAME before 3.95 wrote its ReplayGain values relative to a 6 dB lower reference.
constexpr double old_lame_preamp = 6.0;
// Bytes of the encoder extension after the Xing/Info fields.
constexpr size_t lame_extension_size = 24;
// The largest delay and padding the encoder extension's 12-bit fields hold:
// gapless values of other sources are held to the same range.
constexpr int64_t max_gap_field = 4095;

enum InfoFlags {
    INFO_FRAMES = 1,
    INFO_BYTES = 2,
    INFO_TOC = 4,
    INFO_QUALITY = 8
};

uint32_t be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Where the info header starts in the body: right after the side information.
size_t info_offset(const FrameRecord& fr)
{
    if (fr.version_lsf) return fr.stereo == 1 ? 9 : 17;
    return fr.stereo == 1 ? 17 : 32;
}

bool ignores_length(const Handle* h) { return h->p.flags & SONIVO_IGNORE_STREAMLENGTH; }
bool trims_gaps(const Handle* h) { return h->p.flags & SONIVO_TRIM_GAPS; }

void read_frame_count(Handle* h, uint32_t frames)
{
    if (ignores_length(h)) {
        SV_NOTE(h, 2, "Note: Ignoring Xing frames because of SONIVO_IGNORE_STREAMLENGTH\n");
        return;
    }
    h->track_frames = frames > max_info_frames ? 0 : frames;
    if (trims_gaps(h)) gapless_init(h, h->track_frames, 0, 0);
    SV_NOTE(h, 2, "Note: Xing: %lu frames\n", (unsigned long)h->track_frames);
}

void read_byte_count(Handle* h, uint32_t bytes)
{
    if (ignores_length(h)) {
        SV_NOTE(h, 2, "Note: Ignoring Xing bytes because of SONIVO_IGNORE_STREAMLENGTH\n");
        return;
    }
    // The byte count covers the audio from this frame on: the input less
    // the tags before it and the tags at the end.
    const int64_t length = h->rd.input_length > 0 ? h->rd.input_length - std::max<int64_t>(h->audio_start, 0) : 0;
    if (length <= 0) {
        h->rd.input_length = bytes;
    } else if (length != int64_t(bytes)) {
        const int64_t diff = length > int64_t(bytes) ? length - int64_t(bytes) : int64_t(bytes) - length;
        const double percent = 100.0 * double(diff) / double(length);
        SV_NOTE(h, 2, "Note: Xing stream size %lu differs by %f%% from determined/given file size!\n",
                (unsigned long)bytes, percent);
        if (percent > 1)
            SV_PLAIN(h, SONIVO_LEVEL_WARNING,
                     "Warning: Xing stream size off by more than 1%%, fuzzy seeking may be even more fuzzy "
                     "than by design!\n");
    }
    SV_NOTE(h, 2, "Note: Xing: %lu bytes\n", (unsigned long)bytes);
}

void read_toc(Handle* h, const unsigned char* toc)
{
    if (!h->xing_toc) h->xing_toc = static_cast<unsigned char*>(std::malloc(100));
    if (h->xing_toc) std::memcpy(h->xing_toc, toc, 100);
}

// ReplayGain preamp implied by the encoder string.
double encoder_preamp(const Handle* h, const char* encoder)
{
    if (std::strncmp(encoder, "LAME", 4) != 0) return 0;
    unsigned major = 0, minor = 0;
    char rest[10] = {};
    if (std::sscanf(encoder + 4, "%u.%u%9s", &major, &minor, rest) < 2) {
        SV_NOTE(h, 2, "Note: Info: Cannot determine LAME version.\n");
        return 0;
    }
    if (major < 3 || (major == 3 && minor < 95)) {
        SV_NOTE(h, 2, "Note: Info: Old LAME detected, using ReplayGain preamp of %f dB.\n", old_lame_preamp);
        return old_lame_preamp;
    }
    return 0;
}

int vbr_kind_of_method(unsigned method)
{
    switch (method) {
    case 1:
    case 8: return 0;  // constant
    case 2:
    case 9: return 2;   // average
    default: return 1;  // variable
    }
}

// One 16-bit ReplayGain field: stores its value in gains[0] (radio) or
// gains[1] (audiophile) and marks it set when the field is set and names
// one of them.
void read_replay_gain(uint16_t field, double preamp, double gains[2], bool set[2])
{
    const unsigned name = field >> 13;
    const unsigned originator = (field >> 10) & 7;
    if (originator == 0 || (name != 1 && name != 2)) return;
    double value = 0.1 * double(field & 0x1ff);
    if (field & 0x200) value = -value;
    if (originator == 3) value += preamp;
    gains[name - 1] = value;
    set[name - 1] = true;
}

void read_lame_extension(Handle* h, const unsigned char* ext)
{
    char encoder[10] = {};
    std::memcpy(encoder, ext, 9);
    SV_NOTE(h, 2, "Note: Info: Encoder: %s\n", encoder);
    const double preamp = encoder_preamp(h, encoder);

    const unsigned revision = ext[9] >> 4;
    const unsigned method = ext[9] & 15;
    SV_NOTE(h, 2, "Note: Info: rev %u\n", revision);
    SV_NOTE(h, 2, "Note: Info: vbr mode %u\n", method);
    h->vbr_kind = vbr_kind_of_method(method);
    SV_NOTE(h, 2, "Note: Info: peak = %f (I won't use this)\n", 0.0);

    double gains[2] = {0, 0};
    bool set[2] = {false, false};
    read_replay_gain(uint16_t(ext[15] << 8 | ext[16]), preamp, gains, set);
    read_replay_gain(uint16_t(ext[17] << 8 | ext[18]), preamp, gains, set);
    SV_NOTE(h, 2, "Note: Info: Radio Gain = %03.1fdB\n", gains[0]);
    SV_NOTE(h, 2, "Note: Info: Audiophile Gain = %03.1fdB\n", gains[1]);
    for (int kind = 0; kind < 2; ++kind) {
        // A field left unset is no value, and a tag may have given a better one.
        if (!set[kind] || h->rva_level[kind] >= 1) continue;
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", gains[kind]);
        const char* source = kind ? "the info frame's audiophile gain" : "the info frame's radio gain";
        if (!rva_value_usable(h, gains[kind], false, text, source)) continue;
        h->rva_level[kind] = 0;
        h->rva_gain[kind] = float(gains[kind]);
        h->rva_peak[kind] = 0;
    }

    if (h->vbr_kind == 2) {
        h->abr_rate = ext[20];
        SV_NOTE(h, 2, "Note: Info: ABR rate = %u\n", unsigned(h->abr_rate));
    }
    const int delay = ext[21] << 4 | ext[22] >> 4;
    const int padding = (ext[22] & 15) << 8 | ext[23];
    SV_NOTE(h, 2, "Note: Encoder delay = %i; padding = %i\n", delay, padding);
    h->info_extras.lame_gapless = true;
    h->info_gapless = h->track_frames > 0;
    if (trims_gaps(h)) gapless_init(h, h->track_frames, delay, padding);
}

// Whether iTunSMPB values spanning `frames` frames fit the stream: delay
// and padding within the encoder extension's range, and the frame count
// that of the header frame, or near the count the input length suggests
// for frames like the first one (when the length is known).
bool itunes_values_fit(const Handle* h, const ItunesGapless& g, int64_t frames)
{
    if (g.total <= 0 || g.delay > max_gap_field || g.padding > max_gap_field || frames > max_info_frames) return false;
    if (h->track_frames > 0) return frames >= h->track_frames - 1 && frames <= h->track_frames + 1;
    const int64_t audio = h->rd.input_length - std::max<int64_t>(h->audio_start, 0);
    if (h->rd.input_length <= 0 || audio <= 0) return true;
    const double estimate = double(audio) / double(h->fr.framesize + 4);
    return double(frames) <= 2 * estimate + 2 && 2 * double(frames) + 2 >= estimate;
}

size_t cut_bytes(const Handle* h, int64_t samples)
{
    return size_t(samples) * size_t(h->format.bytes_per_sample) * size_t(h->format.channels);
}

void cut_end(Handle* h)
{
    OutputBuffer& out = h->out;
    const int64_t kept = h->frame_number == h->last_frame ? h->end_cut : 0;
    const size_t keep = cut_bytes(h, kept);
    if (out.fill > keep) out.fill = keep;
    SV_NOTE(h, 2, "\nNote: Cut frame %lli buffer on end of stream to %lli samples, fill now %lu bytes.\n",
            (long long)h->frame_number, (long long)kept, (unsigned long)out.fill);
}

void cut_begin(Handle* h)
{
    OutputBuffer& out = h->out;
    const size_t drop = cut_bytes(h, h->begin_cut);
    if (out.fill > drop) {
        out.fill -= drop;
        if (out.own)
            out.read_pos += drop;
        else
            std::memmove(out.data, out.data + drop, out.fill);
    } else {
        out.fill = 0;
    }
    SV_NOTE(h, 2, "\nNote: Cut frame %lli buffer on beginning of stream by %lli samples, fill now %lu bytes.\n",
            (long long)h->frame_number, (long long)h->begin_cut, (unsigned long)out.fill);
    h->begin_cut = 0;
}

}  // namespace

void info_frame_read(Handle* h, const unsigned char* body)
{
    const size_t size = size_t(h->fr.framesize);
    size_t p = info_offset(h->fr);
    // The frame read only hands over bodies holding the magic and 116 more bytes,
    // enough for every Xing/Info field; the encoder extension is checked below.
    if (std::memcmp(body + p, "Xing", 4) == 0) h->vbr_kind = 1;
    SV_NOTE(h, 1, "Note: Xing/Lame/Info header detected\n");
    const unsigned flags = body[p + 7];
    p += 8;
    if (flags & INFO_FRAMES) {
        read_frame_count(h, be32(body + p));
        p += 4;
    }
    if (flags & INFO_BYTES) {
        read_byte_count(h, be32(body + p));
        p += 4;
    }
    if (flags & INFO_TOC) {
        read_toc(h, body + p);
        p += 100;
    }
    if (flags & INFO_QUALITY) {
        SV_NOTE(h, 2, "Note: Xing: quality = %lu\n", (unsigned long)be32(body + p));
        p += 4;
    }
    // A short info frame has no room for the extension: its bytes would be stale buffer contents.
    if (p + lame_extension_size <= size && body[p] != 0) read_lame_extension(h, body + p);
}

void vbri_frame_read(Handle* h, std::span<const unsigned char> body)
{
    const std::optional<VbriHeader> v = parse_vbri(body);
    if (!v) return;
    SV_NOTE(h, 1, "Note: VBRI header detected\n");
    SV_NOTE(h, 2, "Note: VBRI: version %u, delay %u, quality %u, %lu bytes, %lu frames, %zu table entries\n",
            v->version, v->delay, v->quality, (unsigned long)v->bytes, (unsigned long)v->frames, v->offsets.size());
    h->vbr_kind = 1;
    if (ignores_length(h)) {
        SV_NOTE(h, 2, "Note: Ignoring VBRI frames and bytes because of SONIVO_IGNORE_STREAMLENGTH\n");
        return;
    }
    // The delay field is left alone: encoders fill it differently.
    h->track_frames = v->frames > max_info_frames ? 0 : v->frames;
    if (h->rd.input_length <= 0 && v->bytes > 0) h->rd.input_length = v->bytes;
    h->info_extras.vbri_offsets = v->offsets;
    h->info_extras.vbri_frames_per_entry = v->frames_per_entry;
}

void itunes_gapless_apply(Handle* h)
{
    const TagExtras& x = h->tag_extras;
    InfoExtras& info = h->info_extras;
    // Judged once per stream, on its first frame: a jump back to that frame
    // (through the frame index, past the tag) leaves the gapless data as it
    // is, as it leaves an info frame unread; values of a tag met later
    // (after the audio) are not used.
    if (info.itunes_judged) return;
    info.itunes_judged = true;
    if (!x.has_itunes || info.lame_gapless || ignores_length(h)) return;
    const ItunesGapless& g = x.itunes;
    const int64_t spf = samples_per_frame(h->fr);
    const int64_t frames = (g.delay + g.total + g.padding + spf - 1) / spf;
    if (!itunes_values_fit(h, g, frames)) {
        SV_PLAIN(h, SONIVO_LEVEL_WARNING, "Warning: iTunSMPB gapless values do not fit the stream; ignoring them.\n");
        return;
    }
    SV_NOTE(h, 2, "Note: iTunSMPB gapless values: %lli frames, delay %lli, %lli samples\n", (long long)frames,
            (long long)g.delay, (long long)g.total);
    if (h->track_frames <= 0) h->track_frames = frames;
    // The values give the exact length, as a LAME tag's do.
    h->info_gapless = true;
    if (trims_gaps(h)) gapless_init(h, frames, g.delay, frames * spf - g.delay - g.total);
}

void gapless_init(Handle* h, int64_t frames, int64_t delay, int64_t padding)
{
    h->gapless_frames = frames;
    if (frames > 0) {
        h->gapless_begin = delay + decoder_delay;
        h->gapless_end = frames * samples_per_frame(h->fr) - padding + decoder_delay;
    } else {
        h->gapless_begin = h->gapless_end = 0;
    }
    h->begin_out = h->end_out = h->fullend_out = 0;
    // An info frame read again after a jump back to the stream start finds the
    // output format already set up: the frame reader's caller converts the
    // offsets as soon as the read returns, the decoding loop will not.
    if (!h->fresh) h->gapless_offsets_due = true;
}

void gapless_apply_cuts(Handle* h)
{
    if (h->last_frame >= 0 && h->frame_number >= h->last_frame) cut_end(h);
    if (h->begin_cut != 0 && h->frame_number == h->first_frame) cut_begin(h);
}

}  // namespace sonivo
