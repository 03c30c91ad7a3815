/* Uses the library from C, as a C program would: the header must compile
 * as C and the calls must link without C++ in the caller. Checks that the
 * header's version macros agree with each other and with the library
 * linked, decodes the given file and checks that frames and a format come
 * out. Prints the library's version and what it decoded. */
#include <sonivo/sonivo.h>

#include <stdio.h>
#include <string.h>

static int version_agrees(void)
{
    char from_numbers[32];
    snprintf(from_numbers, sizeof from_numbers, "%d.%d.%d", SONIVO_VERSION_MAJOR, SONIVO_VERSION_MINOR,
             SONIVO_VERSION_PATCH);
    if (strcmp(from_numbers, SONIVO_VERSION) != 0) {
        fprintf(stderr, "SONIVO_VERSION \"%s\" is not %s\n", SONIVO_VERSION, from_numbers);
        return 0;
    }
    if (strcmp(sonivo_version(), SONIVO_VERSION) != 0 || sonivo_version_number() != SONIVO_VERSION_NUMBER) {
        fprintf(stderr, "library version %s (0x%lx), header %s (0x%x)\n", sonivo_version(), sonivo_version_number(),
                SONIVO_VERSION, SONIVO_VERSION_NUMBER);
        return 0;
    }
    return 1;
}

int main(int argc, char **argv)
{
    int err = 0;
    long rate = 0;
    int channels = 0, encoding = 0;
    long frames = 0;
    sonivo_handle *h;
    if (argc != 2) return 2;
    if (!version_agrees()) return 1;
    printf("version %s\n", sonivo_version());
    sonivo_library_init();
    h = sonivo_create(NULL, &err);
    if (!h || sonivo_open_path(h, argv[1]) != SONIVO_SUCCESS) return 1;
    for (;;) {
        int64_t number = 0;
        unsigned char *audio = NULL;
        size_t bytes = 0;
        int r = sonivo_next_decoded_frame(h, &number, &audio, &bytes);
        if (r == SONIVO_MSG_NEW_FORMAT) {
            sonivo_query_format(h, &rate, &channels, &encoding);
            continue;
        }
        if (r != SONIVO_SUCCESS) break;
        ++frames;
    }
    sonivo_destroy(h);
    printf("%ld frames, %ld Hz, %d channels, encoding 0x%x\n", frames, rate, channels, encoding);
    return frames > 0 && rate > 0 && channels > 0 && encoding == SONIVO_ENC_SIGNED_16 ? 0 : 1;
}
