// The audio output layer: one audio_output_t per process, pointing at the
// constant operations of a device module or of a file writer, so that the
// playback loop writes, reopens and closes without knowing which one it has.
#pragma once

#include <sonivo/sonivo.h>

#include <cstddef>
#include <span>
#include <string>
#include <sys/types.h>

namespace player {

struct output_module;
struct audio_output_t;

// What an output does: one constant table per device module and file writer.
// An operation an output does not have is null.
struct output_operations {
    int (*open)(audio_output_t*) = nullptr;           // negative on failure
    int (*query_formats)(audio_output_t*) = nullptr;  // encodings possible at rate/channels
    ssize_t (*write)(audio_output_t*, unsigned char*, size_t) = nullptr;
    void (*flush)(audio_output_t*) = nullptr;    // drops what was written but not played yet
    void (*drain)(audio_output_t*) = nullptr;    // plays out what the device holds
    int (*close)(audio_output_t*) = nullptr;     // 0, or -1 when the output could not be completed
    void (*release)(audio_output_t*) = nullptr;  // with the handle: lets go of what the module keeps
};

// The operations of a handle that has none yet.
inline constexpr output_operations no_output_operations{};

struct audio_output_t {
    int fd = -1;  // open device or raw output descriptor; -1 when closed
    void* module_data = nullptr;
    const output_operations* ops = &no_output_operations;  // never null
    const output_module* module = nullptr;                 // none for file outputs
    std::string device;                                    // device or file name; empty = default
    int ports = 0;
    long rate = -1;  // at the device, already pitched; -1 = not set
    long gain = -1;
    int channels = -1;
    int encoding = -1;
    int opened = 0;
    int quiet_open_errors = 0;
};

// The output encodings in the order -e tries and the help lists their names.
extern const std::span<const int> known_encodings;

// Short name of an encoding code, or "???".
const char* encoding_short_name(int code);

// The output handle for the output mode: module choice for audio output,
// else a file writer. Null when no module works (reported).
audio_output_t* make_output_handle();
// Opens the handle's output for real (test mode needs nothing); 0 or -1.
int open_output(audio_output_t* ao);
// Closes the output if the mode closes outputs and it is open: 0, or -1 when
// the writer could not complete its file (reported as a write error).
int close_output(audio_output_t* ao);

// Sets up the output once (a second call returns 1). 0 on success, -1 on
// failure (reported); *handle then holds the handle or stays null.
int output_start(audio_output_t** handle);
// Closes the device if open, releases the handle; rude only matters with a buffer process.
void output_shutdown(audio_output_t* ao, int rude);
// Writes a whole block; the bytes taken (less than count after an error).
ssize_t output_write(audio_output_t* ao, unsigned char* bytes, size_t count);
// output_reopen's result when the file could not be completed before reopening.
constexpr int output_write_failed = -2;

// Closes and reopens with the handle's rate, channels and encoding: 0, -1 when
// the open fails, output_write_failed when the close could not finish the file.
int output_reopen(audio_output_t* ao);
// Closes the output at the end of playback, or ends the buffer process
// (abruptly when rude): 0, or -1 when the output could not be written or
// completed (reported as a write error).
int output_finish(audio_output_t* ao, bool rude);
// Before the output is opened: whether the chosen writer takes any format the
// options allow (forced encoding, --float, --8bit, mono, stereo, forced rate).
// 0 when it does; otherwise names the conflict and returns -1.
int check_output_formats();
// Holds playback (with a buffer process, keeping what it buffered) and
// goes on with it: what the terminal keys and the remote interface call.
void output_pause(audio_output_t* ao);
void output_unpause(audio_output_t* ao);
// Waits until the device has played everything written to it (without a
// buffer process; the device goes on taking audio afterwards).
void output_drain(audio_output_t* ao);
// A new hardware pitch during playback: 1 when applied, 0 when refused.
int apply_pitch(sonivo_handle* decoder, audio_output_t* ao, double new_pitch);

// Tells the decoder every rate, channel count and encoding the output takes.
void register_output_formats(audio_output_t* ao, sonivo_handle* decoder);
// Whether registration left the decoder any format at all.
bool output_takes_any_format(sonivo_handle* decoder);
// The table of allowed formats on standard error.
void print_format_matrix(audio_output_t* ao, sonivo_handle* decoder);

// The rate at the device for a stream rate: times (1 + pitch), truncated.
long pitched_rate(long rate);

}  // namespace player
