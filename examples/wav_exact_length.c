/* Writes a 16-bit WAV file whose header holds the exact length before the
 * first sample, so the output may be a pipe: nothing is written twice.
 *
 *   wav_exact_length input.mp3 output.wav
 *
 * The length is taken from the stream when it is exact there (an info frame
 * with the frame count and gapless data); otherwise the whole input is
 * scanned first. Prints the format, the samples per channel and how the
 * length was known. */
#include <sonivo/sonivo.h>

#include <stdint.h>
#include <stdio.h>

static void put_le(unsigned char *at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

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
    return fwrite(h, 1, sizeof h, out) == sizeof h ? 0 : -1;
}

/* The exact length in samples per channel, scanning when the stream does
 * not say it exactly; -1 when it cannot be known. `how` tells which. */
static int64_t exact_length(sonivo_handle *h, const char **how)
{
    long state = SONIVO_LENGTH_UNKNOWN;
    int64_t samples = sonivo_total_samples(h);
    sonivo_query_state(h, SONIVO_STATE_LENGTH, &state, NULL);
    if (state == SONIVO_LENGTH_EXACT) {
        *how = "exact from the stream";
        return samples;
    }
    if (sonivo_full_scan(h) != SONIVO_SUCCESS) return -1;
    sonivo_query_state(h, SONIVO_STATE_LENGTH, &state, NULL);
    *how = state == SONIVO_LENGTH_EXACT ? "exact after a full scan" : "still not exact";
    return state == SONIVO_LENGTH_EXACT ? sonivo_total_samples(h) : -1;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s input.mp3 output.wav\n", argv[0]);
        return 2;
    }
    int err = 0;
    sonivo_handle *h = sonivo_create(NULL, &err);
    if (!h) {
        fprintf(stderr, "%s\n", sonivo_error_text(err));
        return 1;
    }
    const long *rates;
    size_t rate_count;
    sonivo_standard_rates(&rates, &rate_count);
    sonivo_formats_clear(h);
    for (size_t i = 0; i < rate_count; ++i)
        sonivo_format_allow(h, rates[i], SONIVO_CH_MONO | SONIVO_CH_STEREO, SONIVO_ENC_SIGNED_16);

    long rate = 0;
    int channels = 0, encoding = 0, status = 1;
    const char *how = "";
    FILE *out = NULL;
    if (sonivo_open_path(h, argv[1]) != SONIVO_SUCCESS ||
        sonivo_query_format(h, &rate, &channels, &encoding) != SONIVO_SUCCESS) {
        fprintf(stderr, "%s: %s\n", argv[1], sonivo_last_error_text(h));
        goto done;
    }
    const int64_t samples = exact_length(h, &how);
    if (samples < 0 || samples > (int64_t)(UINT32_MAX - 36) / (2 * channels)) {
        fprintf(stderr, "%s: the exact length cannot be known or does not fit a WAV file\n", argv[1]);
        goto done;
    }
    const uint64_t data_bytes = (uint64_t)samples * 2u * (uint64_t)channels;
    out = fopen(argv[2], "wb");
    if (!out || write_wav_header(out, rate, channels, (uint32_t)data_bytes) != 0) {
        fprintf(stderr, "%s: cannot write\n", argv[2]);
        goto done;
    }
    uint64_t written = 0;
    for (;;) {
        unsigned char *audio = NULL;
        size_t bytes = 0;
        const int r = sonivo_next_decoded_frame(h, NULL, &audio, &bytes);
        if (r == SONIVO_MSG_NEW_FORMAT) continue;
        if (r != SONIVO_SUCCESS) break;
        /* Never more than the header announced. */
        if (bytes > data_bytes - written) bytes = (size_t)(data_bytes - written);
        if (fwrite(audio, 1, bytes, out) != bytes) {
            fprintf(stderr, "%s: cannot write\n", argv[2]);
            goto done;
        }
        written += bytes;
    }
    if (written != data_bytes) {
        fprintf(stderr, "%s: decoded %llu bytes, the header says %llu\n", argv[1], (unsigned long long)written,
                (unsigned long long)data_bytes);
        goto done;
    }
    printf("%s: %ld Hz, %d channel(s), %lld samples, %s\n", argv[1], rate, channels, (long long)samples, how);
    status = 0;
done:
    if (out && fclose(out) != 0) status = 1;
    sonivo_destroy(h);
    return status;
}
