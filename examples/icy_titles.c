/* Prints the ICY titles of a recorded ICY stream: an HTTP audio stream saved
 * with its metadata blocks, one after every `interval` audio bytes (the
 * icy-metaint the server gave).
 *
 *   icy_titles stream.dump interval
 *
 * The library takes the blocks out of the audio and keeps the last text;
 * each new one is printed with the frame it came before, converted to
 * UTF-8. The last line counts the titles and the samples decoded. */
#include <sonivo/sonivo.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 3 || atol(argv[2]) <= 0) {
        fprintf(stderr, "usage: %s stream.dump interval\n", argv[0]);
        return 2;
    }
    int err = 0;
    sonivo_library_init();
    sonivo_handle *h = sonivo_create(NULL, &err);
    if (!h) {
        fprintf(stderr, "%s\n", sonivo_error_text(err));
        return 1;
    }
    /* The interval is taken over when the stream is opened. */
    if (sonivo_set_param(h, SONIVO_ICY_INTERVAL, atol(argv[2]), 0) != SONIVO_SUCCESS ||
        sonivo_open_path(h, argv[1]) != SONIVO_SUCCESS) {
        fprintf(stderr, "%s: %s\n", argv[1], sonivo_last_error_text(h));
        sonivo_destroy(h);
        return 1;
    }
    int status = 0, titles = 0, sample_bytes = 0;
    int64_t frame = 0, damage_at = -1, samples = 0;
    for (;;) {
        unsigned char *audio;
        size_t bytes;
        int r = sonivo_next_decoded_frame(h, &frame, &audio, &bytes);
        if (r == SONIVO_MSG_DONE || r == SONIVO_MSG_NEED_MORE) break;
        if (r == SONIVO_MSG_NEW_FORMAT) {
            long rate;
            int channels, encoding;
            sonivo_query_format(h, &rate, &channels, &encoding);
            sample_bytes = channels * sonivo_encoding_bytes(encoding);
            continue;
        }
        if (r == SONIVO_FAILURE) {
            if (sonivo_last_error(h) == SONIVO_ERR_RESYNC_LIMIT && sonivo_input_position(h) != damage_at) {
                damage_at = sonivo_input_position(h);
                continue;
            }
            fprintf(stderr, "%s: %s\n", argv[1], sonivo_last_error_text(h));
            status = 1;
            break;
        }
        if (sample_bytes) samples += (int64_t)(bytes / (size_t)sample_bytes);
        char *text = NULL;
        if ((sonivo_meta_flags(h) & SONIVO_NEW_ICY) && sonivo_get_icy(h, &text) == SONIVO_SUCCESS && text) {
            char *utf8 = sonivo_icy_to_utf8(text);
            printf("frame %lld: %s\n", (long long)frame, utf8 ? utf8 : text);
            free(utf8);
            ++titles;
        }
    }
    printf("%d title(s), %lld samples\n", titles, (long long)samples);
    sonivo_destroy(h);
    return status;
}
