/* soxr_compare: resamples raw stereo 32-bit float (little-endian,
 * interleaved) from standard input to standard output with the soxr
 * library at its high-quality setting, for side-by-side measurements with
 * the player's resampler (bench/resample_quality.py). Prints the processor
 * time of the conversion on standard error. A test-only comparison: the
 * player does not use it.
 *
 *   soxr_compare IN_RATE OUT_RATE < in.f32 > out.f32
 */
#include <soxr.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: soxr_compare IN_RATE OUT_RATE < in.f32 > out.f32\n");
        return 2;
    }
    const double in_rate = atof(argv[1]), out_rate = atof(argv[2]);
    size_t cap = 1 << 20, frames = 0;
    float* in = malloc(cap * 2 * sizeof(float));
    size_t got;
    while (in && (got = fread(in + 2 * frames, 2 * sizeof(float), cap - frames, stdin)) > 0) {
        frames += got;
        if (frames == cap) {
            cap *= 2;
            in = realloc(in, cap * 2 * sizeof(float));
        }
    }
    if (!in) return 1;
    const size_t out_cap = (size_t)((double)frames * out_rate / in_rate) + 64;
    float* out = malloc(out_cap * 2 * sizeof(float));
    if (!out) return 1;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    size_t done = 0;
    const clock_t start = clock();
    soxr_error_t err = soxr_oneshot(in_rate, out_rate, 2, in, frames, NULL, out, out_cap, &done, &io, &q, NULL);
    const double cpu = (double)(clock() - start) / CLOCKS_PER_SEC;
    if (err) {
        fprintf(stderr, "soxr_compare: %s\n", err);
        return 1;
    }
    fwrite(out, 2 * sizeof(float), done, stdout);
    fprintf(stderr, "soxr HQ %.1f ms CPU for %.2f s of audio", cpu * 1000.0, (double)frames / in_rate);
    free(in);
    free(out);
    return 0;
}
