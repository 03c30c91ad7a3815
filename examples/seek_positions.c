/* Seeks in an MPEG audio file and prints where the decoder lands.
 *
 *   seek_positions input.mp3 [sample ...]
 *
 * Prints the track's length, then for every sample position asked for (by
 * default 0, a quarter, half and three quarters of the track, and 1000
 * samples before its end, sought from the end: an offset from the end
 * counts backwards) the position reached, the
 * frame, the time and the first decoded 16-bit values of each channel
 * there. */
#include <sonivo/sonivo.h>

#include <stdio.h>
#include <stdlib.h>

/* Seeks and prints one line; returns 0 or -1. */
static int seek_and_show(sonivo_handle *h, int64_t offset, int whence, int channels, long rate)
{
    int64_t reached = sonivo_seek_to_sample(h, offset, whence);
    if (reached < 0) {
        printf("seek to %lld%s failed: %s\n", (long long)offset, whence == SEEK_END ? " before the end" : "",
               sonivo_last_error_text(h));
        return -1;
    }
    printf("seek to %lld%s: sample %lld, frame %lld, %.3f s", (long long)offset,
           whence == SEEK_END ? " before the end" : "", (long long)sonivo_sample_position(h),
           (long long)sonivo_frame_number(h), (double)reached / (double)rate);
    /* The first frame after a seek starts exactly at the sample reached. */
    unsigned char *audio = NULL;
    size_t bytes = 0;
    int r;
    do r = sonivo_next_decoded_frame(h, NULL, &audio, &bytes);
    while (r == SONIVO_SUCCESS && bytes == 0);
    if (r == SONIVO_SUCCESS && bytes >= (size_t)(2 * channels)) {
        printf(", values");
        for (int c = 0; c < channels; ++c) {
            const unsigned char *at = audio + 2 * c;
            printf(" %d", (int)(int16_t)(at[0] | at[1] << 8));
        }
    }
    printf("\n");
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s input.mp3 [sample ...]\n", argv[0]);
        return 2;
    }
    int err = 0;
    sonivo_library_init();
    sonivo_handle *h = sonivo_create(NULL, &err);
    if (!h) {
        fprintf(stderr, "%s\n", sonivo_error_text(err));
        return 1;
    }
    /* 16-bit signed little-endian values are what this program prints. */
    const long *rates;
    size_t rate_count;
    sonivo_standard_rates(&rates, &rate_count);
    sonivo_formats_clear(h);
    for (size_t i = 0; i < rate_count; ++i)
        sonivo_format_allow(h, rates[i], SONIVO_CH_MONO | SONIVO_CH_STEREO, SONIVO_ENC_SIGNED_16);
    long rate = 0;
    int channels = 0, encoding = 0;
    if (sonivo_open_path(h, argv[1]) != SONIVO_SUCCESS ||
        sonivo_query_format(h, &rate, &channels, &encoding) != SONIVO_SUCCESS) {
        fprintf(stderr, "%s: %s\n", argv[1], sonivo_last_error_text(h));
        sonivo_destroy(h);
        return 1;
    }
    /* An exact length: the info frame gives it, else a scan counts it. */
    int accurate_length = sonivo_full_scan(h) == SONIVO_SUCCESS;
    int64_t total = sonivo_total_samples(h);
    printf("%s: %ld Hz, %d channel(s), %lld samples (%.3f s)%s\n", argv[1], rate, channels, (long long)total,
           (double)total / (double)rate, accurate_length ? "" : ", not scanned");

    int status = 0;
    if (argc > 2) {
        for (int i = 2; i < argc; ++i) status |= seek_and_show(h, strtoll(argv[i], NULL, 10), SEEK_SET, channels, rate);
    } else {
        for (int quarter = 0; quarter < 4; ++quarter)
            status |= seek_and_show(h, total * quarter / 4, SEEK_SET, channels, rate);
        status |= seek_and_show(h, 1000, SEEK_END, channels, rate);
    }
    sonivo_destroy(h);
    return status ? 1 : 0;
}
