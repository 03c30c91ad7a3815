/* A feeder that seeks by time: the stream, held in memory, is pushed in
 * pieces of a fixed size or of random sizes (1 to 8192 bytes); once the
 * first audio came out, the decoder seeks to a time, and feeding goes on
 * from the input offset the seek asks for. The 16-bit samples decoded after
 * the seek are written as raw PCM.
 *
 *   feed_seek_by_time input.mp3 output.raw piece-size|random seconds
 *
 * Prints the format, the sample the seek landed on and the samples written. */
#include <sonivo/sonivo.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

/* The next piece size: fixed, or from a small generator with a fixed seed,
 * so that a run can be repeated. */
static size_t next_piece(size_t fixed, uint32_t *seed)
{
    if (fixed) return fixed;
    *seed = *seed * 1103515245u + 12345u;
    return 1 + (*seed >> 8) % 8192;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s input.mp3 output.raw piece-size|random seconds\n", argv[0]);
        return 2;
    }
    const size_t fixed = strcmp(argv[3], "random") == 0 ? 0 : (size_t)strtoul(argv[3], NULL, 10);
    const double seconds = strtod(argv[4], NULL);
    uint32_t seed = 1;
    size_t size = 0;
    unsigned char *data = read_file(argv[1], &size);
    int err = 0;
    sonivo_handle *h = sonivo_create(NULL, &err);
    FILE *out = fopen(argv[2], "wb");
    if (!data || (fixed == 0 && strcmp(argv[3], "random") != 0) || !(seconds >= 0) || !h || !out ||
        sonivo_open_feeder(h) != SONIVO_SUCCESS) {
        fprintf(stderr, "%s\n",
                !data  ? "cannot read the input"
                : !h   ? sonivo_error_text(err)
                : !out ? "cannot create the output"
                       : "bad piece size or time");
        if (out) fclose(out);
        sonivo_destroy(h);
        free(data);
        return 1;
    }
    sonivo_formats_clear(h);
    const long *rates;
    size_t rate_count;
    sonivo_standard_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i)
        sonivo_format_allow(h, rates[i], SONIVO_CH_MONO | SONIVO_CH_STEREO, SONIVO_ENC_SIGNED_16);

    unsigned char pcm[16384];
    size_t offset = 0, pcm_bytes = 0;
    long rate = 0;
    int channels = 0, encoding = 0, status = 0, finished = 0, seeked = 0;
    int64_t landed = -1;
    while (!finished && status == 0) {
        size_t n = next_piece(fixed, &seed);
        if (n > size - offset) n = size - offset;
        size_t done = 0;
        int r = sonivo_push_and_pull(h, data + offset, n, pcm, sizeof pcm, &done);
        offset += n;
        for (;;) {
            if (done && seeked) {
                if (fwrite(pcm, 1, done, out) != done) status = 1;
                pcm_bytes += done;
            } else if (done && !seeked) {
                /* The first audio: now seek, and feed on from where the
                 * decoder asks. */
                int64_t input_offset = -1;
                landed = sonivo_seek_in_feed(h, (int64_t)(seconds * (double)rate + 0.5), SEEK_SET, &input_offset);
                if (landed < 0 || input_offset < 0 || (uint64_t)input_offset > size) {
                    fprintf(stderr, "%s: the seek failed: %s\n", argv[1], sonivo_last_error_text(h));
                    status = 1;
                    break;
                }
                offset = (size_t)input_offset;
                seeked = 1;
                break;
            }
            if (r == SONIVO_MSG_NEW_FORMAT) {
                sonivo_query_format(h, &rate, &channels, &encoding);
            } else if (r == SONIVO_MSG_NEED_MORE) {
                finished = offset == size;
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
            r = sonivo_pull_output(h, pcm, sizeof pcm, &done);
        }
    }
    if (fclose(out) != 0) status = 1;
    if (status == 0 && seeked)
        printf("%s: %ld Hz, %d channel(s), seek to %.3f s: sample %lld, %lu samples after it\n", argv[1], rate,
               channels, seconds, (long long)landed, (unsigned long)(pcm_bytes / (2u * (unsigned)channels)));
    else if (status == 0) {
        fprintf(stderr, "%s: no audio\n", argv[1]);
        status = 1;
    }
    sonivo_destroy(h);
    free(data);
    return status;
}
