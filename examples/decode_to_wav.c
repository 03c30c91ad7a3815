/* Decodes an MPEG audio file to a 16-bit WAV file.
 *
 *   decode_to_wav input.mp3 output.wav
 *
 * The output keeps the stream's rate and channel count; the WAV header is
 * written first with zero sizes and completed at the end. Prints the format
 * and the number of samples per channel. */
#include <sonivo/sonivo.h>

#include <stdio.h>
#include <stdint.h>

static void put_le(unsigned char *at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

/* The 44-byte header of a PCM WAV file with `data_bytes` of 16-bit samples. */
static int write_wav_header(FILE *out, long rate, int channels, uint32_t data_bytes)
{
    unsigned char h[44] = "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0";
    put_le(h + 4, 36 + data_bytes, 4);
    put_le(h + 22, (uint32_t)channels, 2);
    put_le(h + 24, (uint32_t)rate, 4);
    put_le(h + 28, (uint32_t)(rate * channels * 2), 4);
    put_le(h + 32, (uint32_t)(channels * 2), 2);
    put_le(h + 34, 16, 2);
    put_le(h + 36, 0x61746164u, 4); /* "data" */
    put_le(h + 40, data_bytes, 4);
    return fseek(out, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, out) == sizeof h ? 0 : -1;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s input.mp3 output.wav\n", argv[0]);
        return 2;
    }
    int err = 0;
    sonivo_library_init();
    sonivo_handle *h = sonivo_create(NULL, &err);
    if (!h) {
        fprintf(stderr, "%s\n", sonivo_error_text(err));
        return 1;
    }
    /* 16-bit signed samples at every standard rate, mono or stereo: the
     * stream's own format is chosen. */
    const long *rates;
    size_t rate_count;
    sonivo_standard_rates(&rates, &rate_count);
    sonivo_formats_clear(h);
    for (size_t i = 0; i < rate_count; ++i)
        sonivo_format_allow(h, rates[i], SONIVO_CH_MONO | SONIVO_CH_STEREO, SONIVO_ENC_SIGNED_16);

    FILE *out = fopen(argv[2], "wb");
    if (!out || sonivo_open_path(h, argv[1]) != SONIVO_SUCCESS) {
        fprintf(stderr, "%s\n", out ? sonivo_last_error_text(h) : "cannot create the output file");
        if (out) fclose(out);
        sonivo_destroy(h);
        return 1;
    }
    long rate = 0;
    int channels = 0, encoding = 0, status = 0;
    uint32_t data_bytes = 0;
    int64_t damage_at = -1;
    if (write_wav_header(out, 44100, 2, 0) != 0) status = 1;
    while (status == 0) {
        unsigned char *audio = NULL;
        size_t bytes = 0;
        int r = sonivo_next_decoded_frame(h, NULL, &audio, &bytes);
        if (r == SONIVO_SUCCESS) {
            if (fwrite(audio, 1, bytes, out) != bytes) status = 1;
            data_bytes += (uint32_t)bytes;
        } else if (r == SONIVO_MSG_NEW_FORMAT) {
            long new_rate;
            int new_channels;
            sonivo_query_format(h, &new_rate, &new_channels, &encoding);
            if (rate && (new_rate != rate || new_channels != channels)) {
                fprintf(stderr, "the stream changes its format; a WAV file holds one\n");
                status = 1;
            }
            rate = new_rate;
            channels = new_channels;
        } else if (r == SONIVO_MSG_DONE || r == SONIVO_MSG_NEED_MORE) {
            break; /* the end (from a file, "need more" is a cut last frame) */
        } else if (r == SONIVO_FAILURE && sonivo_last_error(h) == SONIVO_ERR_RESYNC_LIMIT &&
                   sonivo_input_position(h) != damage_at) {
            damage_at = sonivo_input_position(h); /* damaged data skipped */
        } else {
            fprintf(stderr, "%s: %s\n", argv[1], sonivo_last_error_text(h));
            status = 1;
        }
    }
    if (status == 0 && rate == 0) {
        fprintf(stderr, "%s: no audio\n", argv[1]);
        status = 1;
    }
    if (status == 0 && write_wav_header(out, rate, channels, data_bytes) != 0) status = 1;
    if (fclose(out) != 0) status = 1;
    if (status == 0)
        printf("%s: %ld Hz, %d channel(s), %lu samples\n", argv[1], rate, channels,
               (unsigned long)(data_bytes / (2u * (unsigned)channels)));
    sonivo_destroy(h);
    return status;
}
