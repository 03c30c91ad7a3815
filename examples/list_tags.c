/* Lists the ID3 tags of an MPEG audio file: the ID3v2 texts, comments and
 * user texts (in UTF-8) and the ID3v1 fields.
 *
 *   list_tags input.mp3
 *
 * Tags at the start are read when the first frame is; an ID3v1 tag and
 * tags at the end of a file are read when the stream is opened. */
#include <sonivo/sonivo.h>

#include <stdio.h>
#include <string.h>

/* A string of the library, or "" for an empty one. */
static const char *text_of(const sonivo_string *s) { return s && s->fill ? s->data : ""; }

static void print_entries(const char *kind, const sonivo_text_entry *entries, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const sonivo_text_entry *e = &entries[i];
        printf("%s %.4s", kind, e->id);
        if (e->lang[0]) printf(" [%.3s]", e->lang);
        if (e->description.fill > 1) printf(" (%s)", text_of(&e->description));
        printf(": %s\n", text_of(&e->text));
    }
}

/* An ID3v1 field: fixed width, padded with zeros or blanks, unconverted
 * (usually Latin-1). */
static void print_v1_field(const char *name, const char *field, size_t width)
{
    size_t n = 0;
    while (n < width && field[n]) ++n;
    while (n > 0 && field[n - 1] == ' ') --n;
    printf("ID3v1 %s: %.*s\n", name, (int)n, field);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s input.mp3\n", argv[0]);
        return 2;
    }
    int err = 0;
    sonivo_library_init();
    sonivo_handle *h = sonivo_create(NULL, &err);
    if (!h) {
        fprintf(stderr, "%s\n", sonivo_error_text(err));
        return 1;
    }
    if (sonivo_open_path(h, argv[1]) != SONIVO_SUCCESS) {
        fprintf(stderr, "%s: %s\n", argv[1], sonivo_last_error_text(h));
        sonivo_destroy(h);
        return 1;
    }
    /* Reading the first frame reads the tag in front of it. */
    long rate;
    int channels, encoding;
    sonivo_query_format(h, &rate, &channels, &encoding);
    sonivo_id3v1 *v1 = NULL;
    sonivo_id3v2 *v2 = NULL;
    if (!(sonivo_meta_flags(h) & SONIVO_ID3) || sonivo_get_id3(h, &v1, &v2) != SONIVO_SUCCESS) {
        printf("%s: no ID3 tags\n", argv[1]);
        sonivo_destroy(h);
        return 0;
    }
    if (v2) {
        printf("ID3v2.%d\n", v2->version);
        print_entries("text", v2->text_entries, v2->text_count);
        print_entries("comment", v2->comment_entries, v2->comment_count);
        print_entries("user", v2->extra_entries, v2->extra_count);
        for (size_t i = 0; i < v2->picture_count; ++i)
            printf("picture type %u, %s, %lu bytes\n", v2->picture_entries[i].type,
                   text_of(&v2->picture_entries[i].mime_type), (unsigned long)v2->picture_entries[i].size);
    }
    if (v1) {
        print_v1_field("title", v1->title, sizeof v1->title);
        print_v1_field("artist", v1->artist, sizeof v1->artist);
        print_v1_field("album", v1->album, sizeof v1->album);
        print_v1_field("year", v1->year, sizeof v1->year);
        /* ID3v1.1: a zero byte before the last comment byte makes that byte
         * the track number. */
        if (v1->comment[28] == 0 && v1->comment[29] != 0) {
            print_v1_field("comment", v1->comment, 28);
            printf("ID3v1 track: %u\n", (unsigned char)v1->comment[29]);
        } else {
            print_v1_field("comment", v1->comment, sizeof v1->comment);
        }
        printf("ID3v1 genre: %u\n", v1->genre);
    }
    sonivo_destroy(h);
    return 0;
}
