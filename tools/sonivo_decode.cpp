// sonivo_decode: decodes an MPEG audio file to raw PCM with libsonivo.
//
//   sonivo_decode [options] INPUT [OUTPUT]
//     -e, --encoding NAME   s16 (default), u16, s32, u32, s24, u24, f32, s8, u8, ulaw, alaw
//     -r, --rate HZ         force the output rate
//         --fine            convert rates with the band-limited resampler
//     -d, --down-sample N   1 for 2:1, 2 for 4:1
//     -m, --mono            mix to one channel
//     -f, --feed BYTES      push the input through feed mode in chunks of this size
//     -v, --verbose         print every frame's header facts on standard error
//     -q, --quiet           no library messages
//     -c, --cpu NAME        the decoder variant (default: the library's choice)
//
// Without OUTPUT nothing is written (decode only). It prints the stream
// format and the frame count on standard error. Damage longer than the
// resync limit is reported once per damaged stretch and decoding goes on
// with the rest of the stream. Any failure exits with status 1.
#include <sonivo/sonivo.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
    int encoding = SONIVO_ENC_SIGNED_16;
    long rate = 0;
    bool fine = false;
    long down_sample = 0;
    bool mono = false;
    size_t feed = 0;
    bool verbose = false;
    bool quiet = false;
    const char* cpu = nullptr;
    const char* input = nullptr;
    const char* output = nullptr;
};

const char* encoding_name(int code)
{
    const char* name = sonivo_encoding_name(code);
    return name ? name : "?";
}

[[noreturn]] void usage()
{
    std::fprintf(
        stderr,
        "usage: sonivo_decode [-e ENC] [-r HZ] [--fine] [-d N] [-m] [-f BYTES] [-v] [-q] [-c NAME] INPUT [OUTPUT]\n");
    std::exit(1);
}

// A whole decimal number within [low, high], or the usage error.
long number_in(const char* text, long low, long high, const char* what)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || value < low || value > high) {
        std::fprintf(stderr, "sonivo_decode: %s must be a number from %ld to %ld, not \"%s\"\n", what, low, high, text);
        std::exit(1);
    }
    return value;
}

Options parse_options(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "-e" || a == "--encoding") {
            o.encoding = sonivo_encoding_of_name(value());
            if (!o.encoding) usage();
        } else if (a == "--fine") {
            o.fine = true;
        } else if (a == "-r" || a == "--rate") {
            o.rate = number_in(value(), 1, LONG_MAX, "the rate");
        } else if (a == "-d" || a == "--down-sample") {
            o.down_sample = number_in(value(), 0, LONG_MAX, "the down-sampling factor");
        } else if (a == "-m" || a == "--mono") {
            o.mono = true;
        } else if (a == "-f" || a == "--feed") {
            o.feed = size_t(number_in(value(), 1, 1L << 30, "the feed chunk size"));
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "-c" || a == "--cpu") {
            o.cpu = value();
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            usage();
        } else if (!o.input) {
            o.input = argv[i];
        } else if (!o.output) {
            o.output = argv[i];
        } else {
            usage();
        }
    }
    if (!o.input) usage();
    return o;
}

// Ends the program with the library's text for the handle's last error.
void check(sonivo_handle* h, int result, const char* what)
{
    if (result == SONIVO_SUCCESS) return;
    std::fprintf(stderr, "sonivo_decode: cannot %s: %s\n", what, sonivo_last_error_text(h));
    sonivo_destroy(h);
    std::exit(1);
}

sonivo_handle* make_handle(const Options& o)
{
    int err = 0;
    sonivo_handle* h = sonivo_create(o.cpu, &err);
    if (!h) {
        std::fprintf(stderr, "sonivo_decode: %s\n", sonivo_error_text(err));
        std::exit(1);
    }
    if (o.quiet) check(h, sonivo_set_param(h, SONIVO_ADD_FLAGS, SONIVO_SILENT, 0), "set quiet mode");
    if (o.mono) check(h, sonivo_set_param(h, SONIVO_ADD_FLAGS, SONIVO_DOWNMIX_MIX, 0), "set mono mixing");
    if (o.rate) check(h, sonivo_set_param(h, SONIVO_FORCE_RATE, o.rate, 0), "force the rate");
    if (o.fine) check(h, sonivo_set_param(h, SONIVO_ADD_FLAGS, SONIVO_FINE_RESAMPLE, 0), "choose the resampler");
    if (o.down_sample) check(h, sonivo_set_param(h, SONIVO_DOWN_SAMPLE, o.down_sample, 0), "set down-sampling");
    check(h, sonivo_formats_clear(h), "clear the output formats");
    const long* rates = nullptr;
    size_t count = 0;
    sonivo_standard_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        check(h, sonivo_format_allow(h, rates[i], SONIVO_CH_MONO | SONIVO_CH_STEREO, o.encoding),
              "allow an output format");
    if (o.rate)
        check(h, sonivo_format_allow(h, o.rate, SONIVO_CH_MONO | SONIVO_CH_STEREO, o.encoding),
              "allow the forced rate");
    return h;
}

void print_frame(sonivo_handle* h, int64_t number)
{
    sonivo_frame_info fi{};
    sonivo_frame_details(h, &fi);
    static const char* versions[] = {"1.0", "2.0", "2.5"};
    static const char* modes[] = {"stereo", "joint-stereo", "dual-channel", "mono"};
    std::fprintf(stderr, "frame %lld: MPEG %s layer %d, %ld Hz, %s, %d kbit/s, %d bytes\n", (long long)number,
                 versions[fi.version], fi.layer, fi.rate, modes[fi.mode & 3], fi.bitrate, fi.framesize);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o = parse_options(argc, argv);
    if (int code = sonivo_library_init(); code != SONIVO_SUCCESS) {
        std::fprintf(stderr, "sonivo_decode: %s\n", sonivo_error_text(code));
        return 1;
    }
    sonivo_handle* h = make_handle(o);

    std::FILE* in = nullptr;
    if (o.feed) {
        in = std::strcmp(o.input, "-") == 0 ? stdin : std::fopen(o.input, "rb");
        if (!in || sonivo_open_feeder(h) != SONIVO_SUCCESS) {
            std::fprintf(stderr, "sonivo_decode: cannot open %s\n", o.input);
            return 1;
        }
    } else {
        int r = std::strcmp(o.input, "-") == 0 ? sonivo_open_descriptor(h, 0) : sonivo_open_path(h, o.input);
        if (r != SONIVO_SUCCESS) {
            std::fprintf(stderr, "sonivo_decode: %s\n", sonivo_last_error_text(h));
            return 1;
        }
    }
    std::FILE* out = nullptr;
    if (o.output) {
        out = std::strcmp(o.output, "-") == 0 ? stdout : std::fopen(o.output, "wb");
        if (!out) {
            std::fprintf(stderr, "sonivo_decode: cannot create %s\n", o.output);
            return 1;
        }
    }

    std::vector<unsigned char> chunk(o.feed ? o.feed : 1);
    int64_t frames = 0;
    long rate = 0;
    int channels = 0, encoding = 0;
    int status = 0;
    bool in_damage = false;  // a resync-limit error since the last good frame
    int64_t damage_position = -1;
    for (;;) {
        int64_t number = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        int r = sonivo_next_decoded_frame(h, &number, &audio, &bytes);
        if (r == SONIVO_MSG_NEED_MORE && o.feed) {
            size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
            if (got == 0) break;
            if (sonivo_push_input(h, chunk.data(), got) != SONIVO_SUCCESS) {
                std::fprintf(stderr, "sonivo_decode: %s\n", sonivo_last_error_text(h));
                status = 1;
                break;
            }
            continue;
        }
        if (r == SONIVO_MSG_NEW_FORMAT) {
            check(h, sonivo_query_format(h, &rate, &channels, &encoding), "read the output format");
            std::fprintf(stderr, "format: %ld Hz, %d channel%s, %s\n", rate, channels, channels == 1 ? "" : "s",
                         encoding_name(encoding));
            continue;
        }
        if (r == SONIVO_MSG_DONE || r == SONIVO_MSG_NEED_MORE) {
            // Damage up to the end and not one frame: the stream holds none.
            if (in_damage && frames == 0) {
                std::fprintf(stderr, "sonivo_decode: no frame found: %s\n", sonivo_last_error_text(h));
                status = 1;
            }
            break;
        }
        // More junk than the resync limit ends one search, not the stream:
        // warn once per damaged stretch and go on while the position moves.
        const int64_t position = sonivo_input_position(h);
        if (r == SONIVO_FAILURE && sonivo_last_error(h) == SONIVO_ERR_RESYNC_LIMIT &&
            !(in_damage && position == damage_position)) {
            if (!in_damage)
                std::fprintf(stderr, "sonivo_decode: warning: damaged stream before byte %lld: %s\n",
                             (long long)position, sonivo_last_error_text(h));
            in_damage = true;
            damage_position = position;
            continue;
        }
        if (r != SONIVO_SUCCESS) {
            std::fprintf(stderr, "sonivo_decode: %s\n", sonivo_last_error_text(h));
            status = 1;
            break;
        }
        in_damage = false;
        if (o.verbose) print_frame(h, number);
        ++frames;
        if (out && bytes && std::fwrite(audio, 1, bytes, out) != bytes) {
            std::fprintf(stderr, "sonivo_decode: write error\n");
            status = 1;
            break;
        }
    }
    std::fprintf(stderr, "decoded %lld frames\n", (long long)frames);
    if (out && (std::fflush(out) != 0 || std::ferror(out))) {
        std::fprintf(stderr, "sonivo_decode: write error\n");
        status = 1;
    }
    if (out && out != stdout && std::fclose(out) != 0) status = 1;
    if (in && in != stdin) std::fclose(in);
    sonivo_destroy(h);
    return status;
}
