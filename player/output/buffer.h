// The buffer process: a forked child that owns the output handle and plays
// from the transfer memory, and the operations the decoding process uses on it.
#pragma once

#include "xfermem.h"

#include <csignal>
#include <cstddef>
#include <span>
#include <sys/types.h>

namespace player {

struct audio_output_t;

// A device write takes at most this many bytes, so that the buffer process
// returns to its signals and commands regularly.
constexpr size_t max_device_write = 32768;

// The ring size for -b in KiB: at least two decoder blocks (with a note
// unless quiet), rounded down to whole blocks.
size_t buffer_ring_size(long kib, long block_size, bool quiet);

// The preload level in bytes for a fraction of the ring.
size_t preload_level(size_t ring_size, double fraction);
// The level at which the buffer process starts to play and then plays on
// until an underrun: the preload level, but at most the ring less an eighth
// of it (and less one device write at least). The level of a whole ring
// would only be reached through the writer's wait for room, which costs a
// sleep and a wake-up on both sides for every ring's worth of audio; this
// way the buffer process is awake and playing before the writer would have
// to wait.
size_t start_level(size_t ring_size, double fraction);
// The level the buffer process waits for before it plays: the preload level
// after the raise that its first look at the (empty) ring always makes.
size_t playing_level(size_t ring_size, double fraction);

// The buffer process's main loop: plays from the ring into the handle until
// told to stop. old_mask is the signal mask from before the fork.
void buffer_loop(audio_output_t* ao, xfermem* xf, const sigset_t& old_mask);

// ---- the decoding process's side ----

// Remembers the running buffer process and its transfer memory.
void buffer_attach(xfermem* xf, pid_t pid);
// The transfer memory, or null without buffer process.
xfermem* buffer_memory();
// Bytes waiting in the ring (0 without buffer).
size_t buffer_used();

// The flag the player's SIGINT handler sets: a wait for room in the ring
// ends when it is set (the block is then not written).
void buffer_set_interrupt_flag(const volatile sig_atomic_t* flag);

// Puts a decoded block into the ring: 0, 1 when the buffer process no
// longer takes data (reported), or 2 when the interrupt flag ended the wait.
int buffer_write(const unsigned char* bytes, size_t count);

// Format queries during start-up: the encodings possible at each entry's
// device rate and channel count, all in one exchange (an entry the buffer
// process did not answer gets -1; the result is then -1 too); then the end
// of the query phase.
int buffer_query_formats(std::span<format_entry> entries);
void buffer_end_queries();

// Holds playback (the device is flushed at once) and goes on with it; the
// buffered audio stays.
void buffer_pause();
void buffer_resume();
// Drops everything buffered.
void buffer_discard();
// Lets the buffer process play even below its preload level.
void buffer_kick();
// Lets the buffer process play everything it holds, below its preload level
// too, without waiting for it (new data at the preload level ends this).
void buffer_let_play_out();
// Kicks the buffer process as buffer_kick does and waits until it has
// played something, at most timeout_ms (less when a signal comes): 0, or -1
// when the buffer process gave up or is gone.
int buffer_wait_played(int timeout_ms);
// Waits until the ring is played out before a format change: 0, or -1 when
// the buffer process gave up.
int buffer_play_out();
// The buffer process reopens the device with this format.
void buffer_new_format(long rate, int channels, int encoding);
// Asks the buffer process to end: at once when rude, else after playing
// what it holds.
void buffer_finish(bool rude);
// Ends the buffer process and releases the transfer memory: the process's
// wait status, or -1 when it was collected elsewhere (or none was running).
int buffer_shutdown(bool rude);

}  // namespace player
