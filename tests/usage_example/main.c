/* Runs the usage example of sonivo.h, which the build extracts from the
 * header: decodes the named file to standard output. */
#include <stdio.h>

int decode_to(const char *path, FILE *out);

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: usage_example FILE > PCM\n");
        return 2;
    }
    return decode_to(argv[1], stdout) == 0 ? 0 : 1;
}
