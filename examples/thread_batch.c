/* A batch decoder with one handle per thread: eight threads share the files
 * given on the command line, each thread calls sonivo_library_init and makes
 * its own handles, and every file's decoded audio is reduced to a checksum.
 * The whole batch runs several times; every run must give every file the
 * same checksum, since decoding is exact and handles are independent.
 *
 *     thread_batch [--runs N] FILE...
 *
 * Prints one line per file (checksum and bytes) and "outputs identical in N
 * runs"; exits 1 when a file cannot be decoded or a checksum differs. */
#include <sonivo/sonivo.h>

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define THREADS 8

struct result {
    uint64_t checksum;
    uint64_t bytes;
    int failed;
};

struct batch {
    char **files;
    int count;
    struct result *results; /* one per file, for the run in progress */
    int next;               /* the next file to take */
    pthread_mutex_t lock;
};

/* FNV-1a over the decoded bytes. */
static uint64_t mix(uint64_t hash, const unsigned char *bytes, size_t count)
{
    size_t i;
    for (i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

static void decode_file(const char *path, struct result *out)
{
    int error = 0, r = SONIVO_SUCCESS;
    sonivo_handle *h = sonivo_create(NULL, &error);
    out->checksum = 14695981039346656037ull;
    out->bytes = 0;
    out->failed = 1;
    if (!h) return;
    if (sonivo_open_path(h, path) != SONIVO_SUCCESS) {
        sonivo_destroy(h);
        return;
    }
    while (r != SONIVO_MSG_DONE) {
        unsigned char *audio = NULL;
        size_t bytes = 0;
        int64_t frame = 0;
        r = sonivo_next_decoded_frame(h, &frame, &audio, &bytes);
        if (bytes > 0) {
            out->checksum = mix(out->checksum, audio, bytes);
            out->bytes += bytes;
        }
        /* Damage is skipped past, as a player would. */
        if (r == SONIVO_FAILURE && sonivo_last_error(h) != SONIVO_ERR_RESYNC_LIMIT) break;
    }
    out->failed = r != SONIVO_MSG_DONE;
    sonivo_destroy(h);
}

static void *worker(void *argument)
{
    struct batch *b = argument;
    sonivo_library_init();
    for (;;) {
        int index;
        pthread_mutex_lock(&b->lock);
        index = b->next++;
        pthread_mutex_unlock(&b->lock);
        if (index >= b->count) return NULL;
        decode_file(b->files[index], &b->results[index]);
    }
}

static int run_batch(struct batch *b)
{
    pthread_t threads[THREADS];
    int i;
    b->next = 0;
    for (i = 0; i < THREADS; ++i)
        if (pthread_create(&threads[i], NULL, worker, b) != 0) return -1;
    for (i = 0; i < THREADS; ++i) pthread_join(threads[i], NULL);
    return 0;
}

int main(int argc, char **argv)
{
    struct batch b;
    struct result *first;
    int runs = 1, run, i, status = 0;
    if (argc > 2 && strcmp(argv[1], "--runs") == 0) {
        runs = atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc < 2 || runs < 1) {
        fprintf(stderr, "usage: thread_batch [--runs N] FILE...\n");
        return 2;
    }
    b.files = argv + 1;
    b.count = argc - 1;
    b.results = calloc((size_t)b.count, sizeof *b.results);
    first = calloc((size_t)b.count, sizeof *first);
    if (!b.results || !first || pthread_mutex_init(&b.lock, NULL) != 0) return 1;
    for (run = 0; run < runs; ++run) {
        if (run_batch(&b) != 0) {
            fprintf(stderr, "cannot start the threads\n");
            return 1;
        }
        for (i = 0; i < b.count; ++i) {
            if (b.results[i].failed) {
                fprintf(stderr, "run %d: %s could not be decoded\n", run + 1, b.files[i]);
                status = 1;
            }
            if (run == 0) {
                first[i] = b.results[i];
            } else if (b.results[i].checksum != first[i].checksum || b.results[i].bytes != first[i].bytes) {
                fprintf(stderr, "run %d: %s decoded differently\n", run + 1, b.files[i]);
                status = 1;
            }
        }
    }
    for (i = 0; i < b.count; ++i)
        printf("%016llx %llu %s\n", (unsigned long long)first[i].checksum, (unsigned long long)first[i].bytes,
               b.files[i]);
    if (status == 0) printf("outputs identical in %d runs of %d threads\n", runs, THREADS);
    pthread_mutex_destroy(&b.lock);
    free(b.results);
    free(first);
    return status;
}
