// WAV, AU, CDR and raw file writers.
#include "wav.h"

#include "audio.h"
#include "messages.h"
#include "settings.h"
#include "terminal_text.h"

#include <sonivo/sonivo.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace player {

namespace {

constexpr bool host_big_endian = std::endian::native == std::endian::big;
constexpr size_t wav_int_header_size = 44;
constexpr size_t wav_float_header_size = 58;
constexpr size_t au_header_size = 32;
// The largest value of a 32-bit size field; AU uses it for "size unknown".
constexpr uint64_t size_field_max = 0xffffffffu;

// The one output file and its pending header.
struct writer_state {
    std::FILE* stream = nullptr;
    std::array<unsigned char, wav_float_header_size> header{};
    size_t header_length = 0;
    uint64_t data_bytes = 0;
    bool swap_bytes = false;
    bool float_wav = false;
    bool wav_sizes = false;          // the header has WAV's 32-bit size fields, rewritten at the end
    bool seekable = false;           // the header can be rewritten (not a pipe)
    bool begun = false;              // the file was cut and its header written
    bool wav_sizes_unknown = false;  // a WAV header that cannot be rewritten
    int sample_bytes = -1;
};

writer_state state;

void put_le(unsigned char* at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void put_be(unsigned char* at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}

uint32_t get_le(const unsigned char* at, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

void put_tag(unsigned char* at, const char* tag) { std::memcpy(at, tag, 4); }

// Fills the integer (44 bytes) or float (58 bytes) WAV header; the size
// fields take the current byte count.
void fill_wav_header(long rate, int channels, int bits)
{
    unsigned char* h = state.header.data();
    state.header.fill(0);
    const uint32_t block = uint32_t(channels * bits / 8);
    const uint32_t per_second = uint32_t(rate) * block;
    const bool fl = state.float_wav;
    put_tag(h, "RIFF");
    put_le(h + 4, uint32_t(state.data_bytes + (fl ? 50 : 36)), 4);
    put_tag(h + 8, "WAVE");
    put_tag(h + 12, "fmt ");
    put_le(h + 16, fl ? 18 : 16, 4);
    put_le(h + 20, fl ? 3 : 1, 2);
    put_le(h + 22, uint32_t(channels), 2);
    put_le(h + 24, uint32_t(rate), 4);
    put_le(h + 28, per_second, 4);
    put_le(h + 32, block, 2);
    put_le(h + 34, uint32_t(bits), 2);
    if (fl) {
        put_le(h + 36, 0, 2);
        put_tag(h + 38, "fact");
        put_le(h + 42, 4, 4);
        put_le(h + 46, 0, 4);
        put_tag(h + 50, "data");
        put_le(h + 54, uint32_t(state.data_bytes), 4);
    } else {
        put_tag(h + 36, "data");
        put_le(h + 40, uint32_t(state.data_bytes), 4);
    }
}

// Puts the final sizes into the WAV header before it is written again.
void finish_wav_header()
{
    unsigned char* h = state.header.data();
    if (state.float_wav) {
        put_le(h + 4, uint32_t(state.data_bytes + 50), 4);
        const uint32_t channels = get_le(h + 22, 2);
        const uint32_t bits = get_le(h + 34, 2);
        const uint32_t block = channels * bits / 8;
        put_le(h + 46, uint32_t(block ? state.data_bytes / block : 0), 4);
        put_le(h + 54, uint32_t(state.data_bytes), 4);
    } else {
        put_le(h + 4, uint32_t(state.data_bytes + 36), 4);
        put_le(h + 40, uint32_t(state.data_bytes), 4);
    }
}

void fill_au_header(uint32_t au_encoding, long rate, int channels)
{
    unsigned char* h = state.header.data();
    state.header.fill(0);
    put_tag(h, ".snd");
    put_be(h + 4, au_header_size, 4);
    put_be(h + 8, 0xffffffffu, 4);
    put_be(h + 12, au_encoding, 4);
    put_be(h + 16, uint32_t(rate), 4);
    put_be(h + 20, uint32_t(channels), 4);
}

// Common part of every open: drop set-user-ID rights, then standard output
// (rewound, if it can be) for "-", else the named file, created if need be.
// The file is opened once and cut only when the first audio comes
// (begin_file), so that nothing of what it held is lost before then.
int open_stream(const std::string& name)
{
    if (setuid(getuid()) != 0) {
        // Best effort: a process without special rights has nothing to drop.
    }
    state.begun = false;
    state.data_bytes = 0;
    if (name == "-") {
        state.stream = stdout;
        state.seekable = std::fseek(stdout, 0, SEEK_SET) == 0;
        std::clearerr(stdout);
        return 0;
    }
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    state.stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (state.stream) {
        state.seekable = std::fseek(state.stream, 0, SEEK_SET) == 0;
        return 0;
    }
    PLAYER_ERROR("Cannot create %s: %s\n", printable_text(name).c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return -1;
}

bool is_regular(std::FILE* stream)
{
    struct stat st {};
    return fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
}

off_t file_size(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// A WAV header that cannot be rewritten at the end (a pipe) says "as long
// as the data goes" in both size fields, as other tools write to pipes, so
// that readers that trust the header read every sample.
void mark_sizes_unknown()
{
    if (!state.wav_sizes_unknown) return;
    unsigned char* h = state.header.data();
    put_le(h + 4, uint32_t(size_field_max), 4);
    put_le(h + (state.float_wav ? 54 : 40), uint32_t(size_field_max), 4);
}

void set_defaults(audio_output_t* ao)
{
    if (ao->rate < 0) ao->rate = 44100;
    if (ao->channels < 0) ao->channels = 2;
}

bool write_header_now();

// Cuts a regular file to nothing and writes the header: once, when the
// first audio comes.
bool begin_file()
{
    state.begun = true;
    if (state.stream != stdout && state.seekable && is_regular(state.stream) &&
        (std::fflush(state.stream) != 0 || ftruncate(fileno(state.stream), 0) != 0 ||
         std::fseek(state.stream, 0, SEEK_SET) != 0))
        return false;
    if (state.header_length == 0) return true;
    mark_sizes_unknown();
    return write_header_now();
}

bool write_header_now()
{
    return std::fwrite(state.header.data(), 1, state.header_length, state.stream) == state.header_length &&
           std::fflush(state.stream) == 0;
}

// Reverses each group of `width` bytes; the length must be a whole number of groups.
bool swap_groups(unsigned char* block, size_t length, size_t width)
{
    if (length % width != 0) return false;
    for (size_t i = 0; i < length; i += width) std::reverse(block + i, block + i + width);
    return true;
}

bool swap_samples(unsigned char* block, size_t length)
{
    switch (state.sample_bytes) {
    case 4:
        if (swap_groups(block, length, 4)) return true;
        PLAYER_ERROR("Number of bytes no multiple of 4 (32bit)!\n");
        return false;
    case 3:
        if (swap_groups(block, length, 3)) return true;
        PLAYER_ERROR("Number of bytes no multiple of 3 (24bit)!\n");
        return false;
    default:
        if (swap_groups(block, length, 2)) return true;
        PLAYER_ERROR("Odd number of bytes!\n");
        return false;
    }
}

// Closes the stream unless it is standard output, which is only forgotten.
int release_stream()
{
    std::FILE* stream = state.stream;
    state.stream = nullptr;
    if (stream == stdout) return 0;
    if (std::fclose(stream) != 0) {
        PLAYER_ERROR("problem closing the audio file, probably because of flushing to disk: %s\n\n",
                     std::strerror(errno));
        return -1;
    }
    return 0;
}

// Flush, rewind, rewrite the header with its final sizes, and close. A
// stream that cannot be rewound keeps the header as first written. Any
// failure to get the bytes to the file makes the result -1: a file that
// could not be completed is never reported as finished.
// After a failed write (a full disk, a size limit): the header is made to
// match the bytes that reached the file and rewritten in place, which needs
// no new space.
void rewrite_header_after_failure(void (*finish_header)())
{
    if (state.stream == stdout || !state.begun || state.header_length == 0 || !finish_header ||
        !is_regular(state.stream)) {
        release_stream();
        return;
    }
    const int fd = dup(fileno(state.stream));
    release_stream();
    const off_t size = fd >= 0 ? file_size(fd) : -1;
    if (size >= off_t(state.header_length)) {
        state.data_bytes = std::min(uint64_t(size) - state.header_length, size_field_max);
        finish_header();
        [[maybe_unused]] const ssize_t n = pwrite(fd, state.header.data(), state.header_length, 0);
    }
    if (fd >= 0) ::close(fd);
}

int finish_file(const char* rewind_warning, void (*finish_header)())
{
    if (!state.stream) return -1;
    if (std::fflush(state.stream) != 0 || std::ferror(state.stream)) {
        PLAYER_ERROR("cannot flush WAV stream: %s\n", std::strerror(errno));
        rewrite_header_after_failure(finish_header);
        return -1;
    }
    // A file that got no audio: a regular file that held something keeps it
    // (nothing was written over it); an empty one gets the header of no data.
    if (!state.begun && state.stream != stdout && is_regular(state.stream) && file_size(fileno(state.stream)) > 0)
        return release_stream();
    if (!state.begun && (!begin_file() || std::fflush(state.stream) != 0)) {
        PLAYER_ERROR("cannot write header: %s\n", std::strerror(errno));
        release_stream();
        return -1;
    }
    int result = 0;
    if (std::fseek(state.stream, 0, SEEK_SET) != 0) {
        PLAYER_WARNING("%s", rewind_warning);
    } else {
        if (finish_header) finish_header();
        if (!write_header_now()) {
            PLAYER_ERROR("cannot write header: %s\n", std::strerror(errno));
            result = -1;
        }
    }
    return release_stream() == 0 ? result : -1;
}

// A size past the 32-bit field stays "unknown" (all ones), which readers accept.
void finish_au_header() { put_be(state.header.data() + 8, uint32_t(std::min(state.data_bytes, size_field_max)), 4); }

// Whether `more` bytes still fit the WAV size fields: the RIFF size
// (data plus the rest of the header) is a 32-bit number.
bool wav_room_for(size_t more) { return state.data_bytes + more + (state.float_wav ? 50 : 36) <= size_field_max; }

}  // namespace

namespace {

// The WAV header for the handle's format (defaults where it has none).
int describe_wav(audio_output_t* ao)
{
    if (ao->encoding < 0) ao->encoding = SONIVO_ENC_SIGNED_16;
    state.swap_bytes = false;
    state.float_wav = false;
    int bits = 0;
    switch (ao->encoding) {
    case SONIVO_ENC_UNSIGNED_8: bits = 8; break;
    case SONIVO_ENC_SIGNED_16: bits = 16; break;
    case SONIVO_ENC_SIGNED_24: bits = 24; break;
    case SONIVO_ENC_SIGNED_32: bits = 32; break;
    case SONIVO_ENC_FLOAT_32:
        bits = 32;
        state.float_wav = true;
        break;
    default: PLAYER_ERROR("Format not supported.\n"); return -1;
    }
    if (bits > 8) state.swap_bytes = host_big_endian;
    set_defaults(ao);
    fill_wav_header(ao->rate, ao->channels, bits);
    state.header_length = state.float_wav ? wav_float_header_size : wav_int_header_size;
    // A pipe gets sizes that say "unknown", so only a file whose header is
    // rewritten is bound by its size fields.
    state.wav_sizes = state.seekable;
    state.wav_sizes_unknown = !state.seekable;
    state.sample_bytes = bits / 8;
    return 0;
}

int describe_au(audio_output_t* ao)
{
    if (ao->encoding < 0) ao->encoding = SONIVO_ENC_SIGNED_16;
    if (ao->encoding & SONIVO_ENC_FLOAT) {
        PLAYER_ERROR("AU file support for float values not there yet\n");
        return -1;
    }
    state.swap_bytes = false;
    set_defaults(ao);
    uint32_t au_encoding = 0;
    switch (ao->encoding) {
    case SONIVO_ENC_ULAW_8: au_encoding = 1; break;
    case SONIVO_ENC_SIGNED_16:
        au_encoding = 3;
        state.swap_bytes = !host_big_endian;
        break;
    case SONIVO_ENC_UNSIGNED_8:
        // 8-bit output goes out labelled as mu-law.
        ao->encoding = SONIVO_ENC_ULAW_8;
        au_encoding = 1;
        break;
    default: PLAYER_ERROR("AU output is only a hack. This audio mode isn't supported yet.\n"); return -1;
    }
    fill_au_header(au_encoding, ao->rate, ao->channels);
    state.wav_sizes = false;
    state.wav_sizes_unknown = false;
    state.header_length = au_header_size;
    state.sample_bytes = au_encoding == 3 ? 2 : 1;
    return 0;
}

int describe_cdr(audio_output_t* ao)
{
    bool refused = false;
    if (ao->encoding < 0) {
        if (ao->rate >= 0 || ao->channels >= 0) {
            refused = true;
        } else {
            ao->encoding = SONIVO_ENC_SIGNED_16;
            ao->rate = 44100;
            ao->channels = 2;
        }
    }
    if (refused || ao->encoding != SONIVO_ENC_SIGNED_16 || ao->rate != 44100 || ao->channels != 2) {
        std::fputs("Oops .. not forced to 16 bit, 44kHz?, stereo\n", stderr);
        return -1;
    }
    state.swap_bytes = !host_big_endian;
    state.header_length = 0;
    state.wav_sizes = false;
    state.wav_sizes_unknown = false;
    state.sample_bytes = 2;
    return 0;
}

// A new format for the open file: its header says it until the first audio
// is written; after that the header stays (later streams are converted).
int set_format(audio_output_t* ao, int (*describe)(audio_output_t*))
{
    if (!state.stream) return -1;
    if (state.begun) return 0;
    return describe(ao);
}

}  // namespace

int open_wav_file(audio_output_t* ao)
{
    if (open_stream(ao->device) != 0) return -1;
    return describe_wav(ao);
}

int set_wav_format(audio_output_t* ao) { return set_format(ao, describe_wav); }

int wav_formats(audio_output_t*)
{
    return SONIVO_ENC_UNSIGNED_8 | SONIVO_ENC_SIGNED_16 | SONIVO_ENC_SIGNED_24 | SONIVO_ENC_SIGNED_32 |
           SONIVO_ENC_FLOAT_32;
}

int close_wav_file(audio_output_t*)
{
    return finish_file("Cannot rewind WAV file. File-format isn't fully conform now.\n", finish_wav_header);
}

int open_au_file(audio_output_t* ao)
{
    if (open_stream(ao->device) != 0) return -1;
    return describe_au(ao);
}

int set_au_format(audio_output_t* ao) { return set_format(ao, describe_au); }

// Unsigned 8-bit samples are not offered: an AU file labels its 8-bit data
// mu-law, so 8-bit output is decoded as mu-law and the samples match the label.
int au_formats(audio_output_t*) { return SONIVO_ENC_SIGNED_16 | SONIVO_ENC_ULAW_8; }

int close_au_file(audio_output_t*)
{
    return finish_file("Cannot rewind AU file. File-format isn't fully conform now.\n", finish_au_header);
}

int open_cdr_file(audio_output_t* ao)
{
    if (open_stream(ao->device) != 0) return -1;
    return describe_cdr(ao);
}

int set_cdr_format(audio_output_t* ao) { return set_format(ao, describe_cdr); }

int cdr_formats(audio_output_t* ao) { return ao->rate == 44100 && ao->channels == 2 ? SONIVO_ENC_SIGNED_16 : 0; }

int close_cdr_file(audio_output_t*)
{
    if (!state.stream) return -1;
    if (std::fflush(state.stream) != 0 || std::ferror(state.stream)) {
        PLAYER_ERROR("cannot flush CDR stream: %s\n", std::strerror(errno));
        release_stream();
        return -1;
    }
    return release_stream();
}

ssize_t write_sample_file(audio_output_t*, unsigned char* block, size_t length)
{
    if (!state.stream) return 0;
    if (!state.begun && !begin_file()) {
        PLAYER_ERROR("cannot write header: %s\n", std::strerror(errno));
        return -1;
    }
    if (state.wav_sizes && !wav_room_for(length)) {
        PLAYER_ERROR("WAV file would pass the 4 GiB its size fields can count; stopping here\n");
        errno = EFBIG;
        return -1;
    }
    if (state.swap_bytes && !swap_samples(block, length)) return -1;
    // A short count means the stream failed (errno tells why); what went in still counts.
    const size_t written = std::fwrite(block, 1, length, state.stream);
    state.data_bytes += written;
    if (written < length) return -1;
    return ssize_t(written);
}

int open_raw_output(audio_output_t*) { return 0; }

int raw_formats(audio_output_t*)
{
    const int* list = nullptr;
    size_t count = 0;
    sonivo_encoding_list(&list, &count);
    int all = 0;
    for (size_t i = 0; i < count; ++i) all |= list[i];
    return all;
}

ssize_t write_raw_output(audio_output_t* ao, unsigned char* block, size_t length)
{
    return ::write(ao->fd, block, length);
}

void flush_nothing(audio_output_t*) {}

void explain_refused_format(int mode, bool float_wanted)
{
    switch (mode) {
    case OUTPUT_AU:
        if (float_wanted)
            PLAYER_ERROR("AU file support for float values not there yet\n");
        else
            PLAYER_ERROR("AU output is only a hack. This audio mode isn't supported yet.\n");
        break;
    case OUTPUT_CDR: std::fputs("Oops .. not forced to 16 bit, 44kHz?, stereo\n", stderr); break;
    default: PLAYER_ERROR("Format not supported.\n");
    }
}

void set_written_bytes(uint64_t bytes) { state.data_bytes = bytes; }

}  // namespace player
