// File writers plugged into an audio_output_t in place of a device: WAV
// (integer and float), Sun AU, raw CD audio, and raw samples to a descriptor.
// There is one output file at a time; its state lives in this unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace player {

struct audio_output_t;

// WAV: u8, s16, s24, s32 and f32 at any rate and channel count.
// Each file is opened once; set_*_format gives it the format of the first
// stream (the header is written with the first audio).
int open_wav_file(audio_output_t* ao);
int set_wav_format(audio_output_t* ao);
int wav_formats(audio_output_t* ao);
int close_wav_file(audio_output_t* ao);

// Sun AU: s16 (big-endian) and mu-law; 8-bit output is always mu-law.
int open_au_file(audio_output_t* ao);
int set_au_format(audio_output_t* ao);
int au_formats(audio_output_t* ao);
int close_au_file(audio_output_t* ao);

// CD audio: only s16 stereo at 44100 Hz, big-endian, no header.
int open_cdr_file(audio_output_t* ao);
int set_cdr_format(audio_output_t* ao);
int cdr_formats(audio_output_t* ao);
int close_cdr_file(audio_output_t* ao);

// Shared writer of WAV, AU and CDR: writes the pending header before the
// first data, reverses byte order in place when needed, appends the block.
ssize_t write_sample_file(audio_output_t* ao, unsigned char* block, size_t length);

// Raw samples in host byte order to ao->fd; test mode uses the format query.
int open_raw_output(audio_output_t* ao);
int raw_formats(audio_output_t* ao);
ssize_t write_raw_output(audio_output_t* ao, unsigned char* block, size_t length);

// Flush operation of every writer: nothing to do.
void flush_nothing(audio_output_t* ao);

// The writer's own words for a format it cannot take (float_wanted: the
// options ask for floating-point samples).
void explain_refused_format(int mode, bool float_wanted);

// Sets the count of sample bytes written to the open file, so that tests can
// reach the limits of the size fields without writing gigabytes.
void set_written_bytes(uint64_t bytes);

}  // namespace player
