/* Decodes an MPEG audio stream held in memory, in feed mode: the bytes are
 * pushed in small pieces, as they would arrive from a network or another
 * program, and the decoded 16-bit samples are written as raw PCM.
 *
 *   feed_from_memory input.mp3 output.raw [piece-size]
 *
 * Prints the format, the number of pieces pushed and the samples decoded. */
#include <sonivo/sonivo.h>

#include <stdio.h>
#include <stdlib.h>

/* The whole file in one allocation (the caller frees it). */
static unsigned char *read_file(const char *path, size_t *size)
{
    FILE *f = fopen(path, "rb");
    unsigned char *data = NULL;
    size_t used = 0, room = 0;
    if (!f) return NULL;
    for (;;) {
        if (used == room) {
            unsigned char *bigger = realloc(data, room = room ? 2 * room : 65536);
            if (!bigger) break;
            data = bigger;
        }
        size_t got = fread(data + used, 1, room - used, f);
        used += got;
        if (got == 0) {
            fclose(f);
            *size = used;
            return data;
        }
    }
    fclose(f);
    free(data);
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s input.mp3 output.raw [piece-size]\n", argv[0]);
        return 2;
    }
    size_t piece = argc == 4 ? (size_t)strtoul(argv[3], NULL, 10) : 1000;
    size_t size = 0;
    unsigned char *data = read_file(argv[1], &size);
    if (!data || piece == 0) {
        fprintf(stderr, "%s\n", data ? "the piece size must be above 0" : "cannot read the input");
        free(data);
        return 1;
    }
    int err = 0;
    sonivo_library_init();
    sonivo_handle *h = sonivo_create(NULL, &err);
    FILE *out = fopen(argv[2], "wb");
    if (!h || !out || sonivo_open_feeder(h) != SONIVO_SUCCESS) {
        fprintf(stderr, "%s\n",
                !h     ? sonivo_error_text(err)
                : !out ? "cannot create the output"
                       : sonivo_last_error_text(h));
        if (out) fclose(out);
        sonivo_destroy(h);
        free(data);
        return 1;
    }
    /* Only 16-bit signed output. */
    sonivo_formats_clear(h);
    const long *rates;
    size_t rate_count;
    sonivo_standard_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i)
        sonivo_format_allow(h, rates[i], SONIVO_CH_MONO | SONIVO_CH_STEREO, SONIVO_ENC_SIGNED_16);

    unsigned char pcm[16384];
    size_t offset = 0, pieces = 0, pcm_bytes = 0;
    long rate = 0;
    int channels = 0, encoding = 0, status = 0, finished = 0;
    while (!finished && status == 0) {
        /* Push the next piece (none once everything is in) and take out
         * whatever it completes. */
        size_t n = size - offset < piece ? size - offset : piece;
        size_t done = 0;
        int r = sonivo_push_and_pull(h, data + offset, n, pcm, sizeof pcm, &done);
        if (n) ++pieces;
        offset += n;
        for (;;) {
            if (done && fwrite(pcm, 1, done, out) != done) status = 1;
            pcm_bytes += done;
            if (r == SONIVO_MSG_NEW_FORMAT) {
                sonivo_query_format(h, &rate, &channels, &encoding);
            } else if (r == SONIVO_MSG_NEED_MORE) {
                finished = offset == size; /* nothing left to push */
                break;
            } else if (r == SONIVO_MSG_DONE) {
                finished = 1;
                break;
            } else if (r != SONIVO_SUCCESS &&
                       !(r == SONIVO_FAILURE && sonivo_last_error(h) == SONIVO_ERR_RESYNC_LIMIT)) {
                fprintf(stderr, "%s: %s\n", argv[1], sonivo_last_error_text(h));
                status = 1;
                break;
            }
            /* The output was full or a message came: pull on. */
            r = sonivo_pull_output(h, pcm, sizeof pcm, &done);
        }
    }
    if (fclose(out) != 0) status = 1;
    if (status == 0 && channels > 0)
        printf("%s: %ld Hz, %d channel(s), %lu pieces of at most %lu bytes, %lu samples\n", argv[1], rate, channels,
               (unsigned long)pieces, (unsigned long)piece, (unsigned long)(pcm_bytes / (2u * (unsigned)channels)));
    else if (status == 0) {
        fprintf(stderr, "%s: no audio\n", argv[1]);
        status = 1;
    }
    sonivo_destroy(h);
    free(data);
    return status;
}
