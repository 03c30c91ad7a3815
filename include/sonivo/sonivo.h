/* libsonivo: MPEG-1/2/2.5 Layer I/II/III audio decoder.
 *
 * Example: a complete function that decodes a file to raw PCM and goes on
 * past damaged stretches (the test suite compiles and runs it as written,
 * between the two marker lines).
 *
 * example-begin
 * #include <sonivo/sonivo.h>
 * #include <stdio.h>
 *
 * // Writes the decoded audio of `path` to `out`: 0 when the whole stream was
 * // decoded, -1 when decoding had to stop.
 * int decode_to(const char *path, FILE *out)
 * {
 *     int err = 0, result = -1, in_damage = 0;
 *     int64_t damage_at = -1;
 *     sonivo_handle *h;
 *     sonivo_library_init();
 *     h = sonivo_create(NULL, &err);
 *     if (!h) {
 *         fprintf(stderr, "%s\n", sonivo_error_text(err));
 *         return -1;
 *     }
 *     if (sonivo_open_path(h, path) != SONIVO_SUCCESS) {
 *         fprintf(stderr, "%s: %s\n", path, sonivo_last_error_text(h));
 *         sonivo_destroy(h);
 *         return -1;
 *     }
 *     for (;;) {
 *         unsigned char *audio = NULL;
 *         size_t bytes = 0;
 *         int r = sonivo_next_decoded_frame(h, NULL, &audio, &bytes);
 *         if (r == SONIVO_SUCCESS) {
 *             // `audio` stays valid until the next call on the handle.
 *             in_damage = 0;
 *             if (fwrite(audio, 1, bytes, out) != bytes) {
 *                 fprintf(stderr, "cannot write the decoded audio\n");
 *                 break;
 *             }
 *         } else if (r == SONIVO_MSG_NEW_FORMAT) {
 *             long rate;
 *             int channels, encoding;
 *             sonivo_query_format(h, &rate, &channels, &encoding);
 *             fprintf(stderr, "%s: %ld Hz, %d channel(s), encoding 0x%x\n", path, rate, channels,
 *                     encoding);
 *         } else if (r == SONIVO_MSG_DONE || r == SONIVO_MSG_NEED_MORE) {
 *             // From a file, "need more" means the last frame was cut short.
 *             result = 0;
 *             break;
 *         } else if (r == SONIVO_FAILURE && sonivo_last_error(h) == SONIVO_ERR_RESYNC_LIMIT
 *                    && sonivo_input_position(h) != damage_at) {
 *             // More junk than the resync limit: the junk read so far is
 *             // skipped and the next call searches on. One warning for each
 *             // damaged stretch; a call that made no progress ends the loop.
 *             if (!in_damage)
 *                 fprintf(stderr, "%s: warning: skipping damaged data near byte %lld\n", path,
 *                         (long long)sonivo_input_position(h));
 *             in_damage = 1;
 *             damage_at = sonivo_input_position(h);
 *         } else {
 *             fprintf(stderr, "%s: %s\n", path, sonivo_last_error_text(h));
 *             break;
 *         }
 *     }
 *     sonivo_destroy(h);
 *     return result;
 * }
 * example-end
 *
 * Return values. Unless a function says otherwise:
 * - a handle operation returns SONIVO_SUCCESS (0) or SONIVO_FAILURE (-1) and
 *   then keeps the reason, an error code 1..43 (enum sonivo_error), in the
 *   handle for sonivo_last_error; without a handle it returns -1 and stores
 *   nothing; the calls that open, decode, seek or scan a stream clear the
 *   stored code first, so after they succeed (or end with SONIVO_MSG_DONE
 *   or SONIVO_MSG_NEED_MORE) it is 0; other calls leave it as it is;
 * - a parameter-set operation returns the code itself: 0, or a positive
 *   error code;
 * - the decoding calls also return the messages SONIVO_MSG_DONE (-12),
 *   SONIVO_MSG_NEW_FORMAT (-11) and SONIVO_MSG_NEED_MORE (-10), and some
 *   return an error code as a positive value (14, 10, 17: see each call);
 * - the sonivo_string calls return 1 for success and 0 for failure.
 *
 * Pointers. Texts and lists the library returns (error texts, the version,
 * the rate and encoding lists) are static and stay valid for the life of the
 * process. Pointers into a handle (decoded audio, raw frame bodies, tag
 * records, the frame index) stay valid until the next call on that handle
 * that reads, decodes, seeks, opens or closes a stream, changes its output
 * buffer or releases its metadata, and never beyond sonivo_destroy; copy what
 * must live longer. Memory the library hands over to the caller is said so
 * with the function.
 *
 * A handle is used by one thread at a time; different handles are
 * independent and may be used by different threads at once. The library
 * initialises itself when the first handle is created; sonivo_library_init
 * may still be called, from any thread, any number of times.
 */
#ifndef SONIVO_SONIVO_H
#define SONIVO_SONIVO_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* Version of this header. The library built from it reports the same
 * through sonivo_version and sonivo_version_number. */
#define SONIVO_VERSION_MAJOR 0
#define SONIVO_VERSION_MINOR 1
#define SONIVO_VERSION_PATCH 0
#define SONIVO_VERSION "0.1.0"
/* Versions as one comparable number: 0x00MMmmpp. */
#define SONIVO_MAKE_VERSION(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define SONIVO_VERSION_NUMBER SONIVO_MAKE_VERSION(SONIVO_VERSION_MAJOR, SONIVO_VERSION_MINOR, SONIVO_VERSION_PATCH)

/* Marks the functions of the public API. The library is compiled with
 * hidden symbols; only functions declared with SONIVO_API are exported from
 * the shared library, so every new public function needs it. */
#if defined(__GNUC__) || defined(__clang__)
#define SONIVO_API __attribute__((visibility("default")))
#else
#define SONIVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sonivo_handle_struct sonivo_handle;
typedef struct sonivo_params_struct sonivo_params;

/* Result codes and messages. */
enum sonivo_result {
    SONIVO_MSG_DONE = -12,
    SONIVO_MSG_NEW_FORMAT = -11,
    SONIVO_MSG_NEED_MORE = -10,
    SONIVO_FAILURE = -1,
    SONIVO_SUCCESS = 0
};

/* Error codes stored in a handle (texts: sonivo_error_text). */
enum sonivo_error {
    SONIVO_ERR_OUTPUT_FORMAT = 1,
    SONIVO_ERR_CHANNELS = 2,
    SONIVO_ERR_RATE = 3,
    SONIVO_ERR_CONV_TABLE = 4,
    SONIVO_ERR_PARAM_KEY = 5,
    SONIVO_ERR_BUFFER = 6,
    SONIVO_ERR_MEMORY = 7,
    SONIVO_ERR_NOT_INIT = 8,
    SONIVO_ERR_DECODER = 9,
    SONIVO_ERR_HANDLE = 10,
    SONIVO_ERR_FRAME_BUFFERS = 11,
    SONIVO_ERR_RVA_MODE = 12,
    SONIVO_ERR_NO_GAPLESS = 13,
    SONIVO_ERR_NO_SPACE = 14,
    SONIVO_ERR_DATA_TYPES = 15,
    SONIVO_ERR_EQ_BAND = 16,
    SONIVO_ERR_NULL_STORAGE = 17,
    SONIVO_ERR_READ = 18,
    SONIVO_ERR_END_UNKNOWN = 19,
    SONIVO_ERR_WHENCE = 20,
    SONIVO_ERR_NO_TIMEOUT = 21,
    SONIVO_ERR_FILE_ACCESS = 22,
    SONIVO_ERR_NO_SEEK = 23,
    SONIVO_ERR_NO_STREAM = 24,
    SONIVO_ERR_PARAMS = 25,
    SONIVO_ERR_INDEX_ARGS = 26,
    SONIVO_ERR_LOST_SYNC = 27,
    SONIVO_ERR_RESYNC_LIMIT = 28,
    SONIVO_ERR_NO_8BIT = 29,
    SONIVO_ERR_STACK_ALIGN = 30,
    SONIVO_ERR_NULL_BUFFER = 31,
    SONIVO_ERR_POSITION_LOST = 32,
    SONIVO_ERR_NULL_POINTER = 33,
    SONIVO_ERR_STATE_KEY = 34,
    SONIVO_ERR_NO_INDEX = 35,
    SONIVO_ERR_INDEX_FAILED = 36,
    SONIVO_ERR_DECODER_SETUP = 37,
    SONIVO_ERR_MISSING_FEATURE = 38,
    SONIVO_ERR_BAD_VALUE = 39,
    SONIVO_ERR_LSEEK = 40,
    SONIVO_ERR_NO_READER = 41,
    SONIVO_ERR_LFS_OVERFLOW = 42,
    SONIVO_ERR_INT_OVERFLOW = 43
};

/* Parameter keys (sonivo_params_set, sonivo_set_param). */
enum sonivo_param_key {
    SONIVO_VERBOSE = 0,
    SONIVO_FLAGS = 1,
    SONIVO_ADD_FLAGS = 2,
    SONIVO_FORCE_RATE = 3,
    SONIVO_DOWN_SAMPLE = 4,
    SONIVO_RVA = 5,
    SONIVO_HALF_SPEED = 6,
    SONIVO_DOUBLE_SPEED = 7,
    /* Audio bytes between two ICY metadata blocks of a descriptor or I/O
     * handle stream (0: none), taken over when the stream is opened; such
     * a stream never seeks. See sonivo_get_icy. */
    SONIVO_ICY_INTERVAL = 10,
    SONIVO_OUTSCALE = 11,
    SONIVO_TIMEOUT = 12,
    SONIVO_REMOVE_FLAGS = 13,
    SONIVO_RESYNC_LIMIT = 14,
    SONIVO_INDEX_SIZE = 15,
    SONIVO_PREFRAMES = 16,
    SONIVO_FEEDPOOL = 17,
    SONIVO_FEEDBUFFER = 18
};

/* Flag bits of the SONIVO_FLAGS parameter. */
enum sonivo_flags {
    SONIVO_DOWNMIX_LEFT = 0x1,
    SONIVO_DOWNMIX_RIGHT = 0x2,
    SONIVO_DOWNMIX_MIX = 0x4,
    SONIVO_MONO_MASK = 0x7,
    SONIVO_ALWAYS_STEREO = 0x8,
    SONIVO_ONLY_8BIT = 0x10,
    SONIVO_SILENT = 0x20, /* no messages at all (see sonivo_set_message_callback) */
    SONIVO_TRIM_GAPS = 0x40,
    SONIVO_STRICT_SYNC = 0x80,
    SONIVO_BUFFER_UNSEEKABLE = 0x100,
    SONIVO_APPROX_SEEK = 0x200,
    SONIVO_ONLY_FLOAT = 0x400,
    SONIVO_RAW_ID3_TEXT = 0x800,
    SONIVO_IGNORE_STREAMLENGTH = 0x1000,
    SONIVO_DROP_ID3V2 = 0x2000,
    SONIVO_SKIP_INFO_FRAME = 0x4000,
    SONIVO_RATE_FALLBACK = 0x8000,
    SONIVO_KEEP_PICTURES = 0x10000,
    /* Rate conversion (an output rate other than the stream's, its half
     * and its quarter) by a band-limited polyphase filter instead of
     * sample and hold. Output sample n is the signal at input time
     * n / rate; each sample is delivered once the filter has the input it
     * needs, so a frame's output lags by the filter's half length (about
     * 40 samples) and the end of the stream delivers the rest. Sample
     * counts and positions round the exact rate ratio as sample and hold
     * rounds its fixed-point step. */
    SONIVO_FINE_RESAMPLE = 0x20000
};

/* Keys of sonivo_query_state. */
enum sonivo_state_key {
    SONIVO_STATE_ACCURATE = 1,
    SONIVO_STATE_FEED_FILL = 2,
    SONIVO_STATE_FRANKENSTEIN = 3,
    /* How sonivo_total_samples knows the length: enum sonivo_length. */
    SONIVO_STATE_LENGTH = 4
};

/* Values of SONIVO_STATE_LENGTH. Exact: the frames were counted to the end
 * (sonivo_full_scan, or a decode or seek that reached the end), or an info
 * frame gave the frame count and the encoder's gapless data. Estimated:
 * from the input's size and a bitrate (or an info frame's frame count
 * alone); it can be off by much for VBR streams without an info frame.
 * Unknown: no frame read yet, or no input size. The state reads nothing:
 * ask after a call that has read the first frame (sonivo_query_format,
 * sonivo_total_samples). */
enum sonivo_length {
    SONIVO_LENGTH_UNKNOWN = 0,
    SONIVO_LENGTH_ESTIMATED = 1,
    SONIVO_LENGTH_EXACT = 2
};

/* Output encodings: 0x0f 8-bit family, 0x40 16-bit, 0x4000 24-bit,
 * 0x100 32-bit, 0x80 signed, 0x200 float, 0x400 double. */
enum sonivo_encoding {
    SONIVO_ENC_8 = 0x0f,
    SONIVO_ENC_16 = 0x40,
    SONIVO_ENC_24 = 0x4000,
    SONIVO_ENC_32 = 0x100,
    SONIVO_ENC_SIGNED = 0x80,
    SONIVO_ENC_FLOAT = 0xe00,
    SONIVO_ENC_SIGNED_16 = 0xd0,
    SONIVO_ENC_UNSIGNED_16 = 0x60,
    SONIVO_ENC_SIGNED_32 = 0x1180,
    SONIVO_ENC_UNSIGNED_32 = 0x2100,
    SONIVO_ENC_SIGNED_24 = 0x5080,
    SONIVO_ENC_UNSIGNED_24 = 0x6000,
    SONIVO_ENC_FLOAT_32 = 0x200,
    SONIVO_ENC_FLOAT_64 = 0x400,
    SONIVO_ENC_SIGNED_8 = 0x82,
    SONIVO_ENC_UNSIGNED_8 = 0x01,
    SONIVO_ENC_ULAW_8 = 0x04,
    SONIVO_ENC_ALAW_8 = 0x08,
    SONIVO_ENC_ANY = 0x77ff
};

/* Channel-count selector bits for the format calls. */
enum sonivo_channels {
    SONIVO_CH_MONO = 1,
    SONIVO_CH_STEREO = 2
};

/* One frame output in any format fits in this many bytes. */
#define SONIVO_SAFE_BUFFER 73728

/* Library */
/* Builds the static tables the first time; later calls do nothing. Returns
 * 0. Safe from any thread: callers that come while another builds the tables
 * wait until they are complete. Optional: sonivo_create and
 * sonivo_create_with_params call it themselves. */
SONIVO_API int sonivo_library_init(void);
/* Does nothing (the tables live as long as the process). */
SONIVO_API void sonivo_library_exit(void);
/* The static text of a result or error code, also for unknown codes. */
SONIVO_API const char *sonivo_error_text(int code);
/* SONIVO_SAFE_BUFFER. */
SONIVO_API size_t sonivo_safe_buffer_size(void);
/* The version of the library actually loaded, as a static string (like
 * SONIVO_VERSION) and as a SONIVO_MAKE_VERSION number; compare with
 * SONIVO_VERSION / SONIVO_VERSION_NUMBER of the header compiled against. */
SONIVO_API const char *sonivo_version(void);
SONIVO_API long sonivo_version_number(void);

/* Parameter sets */
/* A new set with the defaults; NULL when out of memory. *error (may be
 * NULL) gets 0 or SONIVO_ERR_MEMORY. */
SONIVO_API sonivo_params *sonivo_params_create(int *error);
/* Frees the set (NULL: nothing). Handles made from it keep their own copy. */
SONIVO_API void sonivo_params_destroy(sonivo_params *set);
/* Return 0 or an error code: SONIVO_ERR_PARAMS without a set,
 * SONIVO_ERR_PARAM_KEY for an unknown key (or one that can only be set),
 * SONIVO_ERR_RATE, SONIVO_ERR_RVA_MODE or SONIVO_ERR_BAD_VALUE for a value
 * out of range (the set is then unchanged). Absent outputs are skipped. */
SONIVO_API int sonivo_params_set(sonivo_params *set, int key, long value, double real_value);
SONIVO_API int sonivo_params_get(sonivo_params *set, int key, long *value, double *real_value);

/* Handles */
/* A new handle with the default parameters or a copy of `set`, decoding
 * with the variant named by `decoder` (NULL or "auto": the best one).
 * Initialises the library first if no call has yet (sonivo_library_init).
 * NULL on failure, with *error (may be NULL) set to SONIVO_ERR_MEMORY or
 * SONIVO_ERR_DECODER (unknown variant); 0 on success. (SONIVO_ERR_NOT_INIT
 * is no longer returned; the code stays for programs that test for it.) */
SONIVO_API sonivo_handle *sonivo_create(const char *decoder, int *error);
SONIVO_API sonivo_handle *sonivo_create_with_params(const sonivo_params *set, const char *decoder, int *error);
/* Closes the stream (running the caller's I/O clean-up function) and frees
 * the handle with everything it owns; every pointer it handed out becomes
 * invalid. NULL: nothing. */
SONIVO_API void sonivo_destroy(sonivo_handle *h);
/* 0 or -1 (SONIVO_ERR_DECODER: unknown variant or failed switch;
 * SONIVO_ERR_FRAME_BUFFERS: then the handle is only fit for sonivo_destroy). */
SONIVO_API int sonivo_choose_decoder(sonivo_handle *h, const char *decoder);
/* Decoder variants: the names this build offers and those this processor
 * can run (null-terminated, static, valid for the life of the process), and
 * the name of the variant whose routines the handle runs (static; NULL
 * without a handle). */
SONIVO_API const char **sonivo_builtin_decoders(void);
SONIVO_API const char **sonivo_usable_decoders(void);
SONIVO_API const char *sonivo_current_decoder(sonivo_handle *h);
/* 0 or -1 with the code sonivo_params_set/get would return; setting
 * SONIVO_INDEX_SIZE can also fail with SONIVO_ERR_INDEX_FAILED. */
SONIVO_API int sonivo_set_param(sonivo_handle *h, int key, long value, double real_value);
SONIVO_API int sonivo_get_param(sonivo_handle *h, int key, long *value, double *real_value);
/* 0 or -1 (SONIVO_ERR_STATE_KEY for an unknown key). */
SONIVO_API int sonivo_query_state(sonivo_handle *h, int key, long *value, double *real_value);
/* The stored error code (SONIVO_ERR_HANDLE without a handle), and its
 * static text. */
SONIVO_API int sonivo_last_error(sonivo_handle *h);
SONIVO_API const char *sonivo_last_error_text(sonivo_handle *h);
/* The system's reason for the last failure that had one (the strerror
 * text of a file that cannot be opened or read, e.g. "No such file or
 * directory"); "" when the last failure had none, NULL without a handle.
 * Valid until the next call on the handle. */
SONIVO_API const char *sonivo_last_error_detail(sonivo_handle *h);

/* Messages. The library says what goes wrong or is worth knowing (errors
 * and warnings of a unit, notes when SONIVO_VERBOSE is above their level)
 * through the handle's message callback; without one it prints them on
 * standard error, errors and warnings as "[unit:line] error: text". With
 * SONIVO_SILENT set nothing is said at all, callback or not. A message that
 * a stream would repeat with every frame is said once per stream. */
enum sonivo_message_level {
    SONIVO_LEVEL_ERROR = 1,
    SONIVO_LEVEL_WARNING = 2,
    SONIVO_LEVEL_NOTE = 3
};
typedef struct {
    int level;           /* enum sonivo_message_level */
    const char *unit;    /* the library unit that says it, e.g. "readers.cpp" */
    int line;            /* its line in that unit */
    int code;            /* the error code (enum sonivo_error) the call
                          * fails with when the message says why; 0 else */
    const char *text;    /* the message, with its line end */
    const char *printed; /* exactly what would go to standard error without
                          * a callback (text with its prefix, if any) */
} sonivo_message;
/* Called on the thread that makes the call on the handle, during that call;
 * the message and its texts are valid only during the callback, which must
 * not call the library with the same handle. */
typedef void (*sonivo_message_callback)(void *user, const sonivo_message *message);
/* Sets (or with NULL removes) the handle's message callback and the pointer
 * it is given. 0, or -1 without a handle. */
SONIVO_API int sonivo_set_message_callback(sonivo_handle *h, sonivo_message_callback callback, void *user);

/* Output formats */
/* Static lists: the 9 standard rates and the 11 encodings SONIVO_ENC_ANY
 * covers. */
SONIVO_API void sonivo_standard_rates(const long **list, size_t *count);
SONIVO_API void sonivo_encoding_list(const int **list, size_t *count);
/* Bytes per sample of an encoding; 0 for an unknown one. */
SONIVO_API int sonivo_encoding_bytes(int encoding);
/* The short name of one of the 11 encodings ("s16", "u16", "s32", "u32",
 * "s24", "u24", "f32", "s8", "u8", "ulaw", "alaw"; static), or NULL. */
SONIVO_API const char *sonivo_encoding_name(int encoding);
/* The encoding a short name stands for (exact match), or 0 for none. */
SONIVO_API int sonivo_encoding_of_name(const char *name);
/* 0 or -1 (SONIVO_ERR_CHANNELS, SONIVO_ERR_RATE; SONIVO_ERR_BAD_VALUE for
 * encoding bits outside 0xffff). */
SONIVO_API int sonivo_formats_clear(sonivo_handle *h);
SONIVO_API int sonivo_formats_allow_all(sonivo_handle *h);
SONIVO_API int sonivo_format_allow(sonivo_handle *h, long rate, int channels, int encodings);
/* The channel counts allowed for rate and encoding, as SONIVO_CH_MONO |
 * SONIVO_CH_STEREO bits; 0 for none (also without a handle or set). */
SONIVO_API int sonivo_format_check(sonivo_handle *h, long rate, int encoding);
/* The same on a parameter set, returning 0 or the error code itself
 * (SONIVO_ERR_PARAMS without a set). */
SONIVO_API int sonivo_params_formats_clear(sonivo_params *set);
SONIVO_API int sonivo_params_formats_allow_all(sonivo_params *set);
SONIVO_API int sonivo_params_format_allow(sonivo_params *set, long rate, int channels, int encodings);
SONIVO_API int sonivo_params_format_check(sonivo_params *set, long rate, int encoding);

/* Input */
typedef ssize_t (*sonivo_read_fn)(int fd, void *buffer, size_t count);
typedef off_t (*sonivo_seek_fn)(int fd, off_t offset, int whence);
typedef ssize_t (*sonivo_handle_read_fn)(void *io, void *buffer, size_t count);
typedef off_t (*sonivo_handle_seek_fn)(void *io, off_t offset, int whence);
typedef void (*sonivo_cleanup_fn)(void *io);

/* Every call of this group returns 0 or -1 and first closes the stream
 * open on the handle.
 * The read contract, for every read function (the descriptor's own read,
 * sonivo_install_reader, sonivo_install_handle_reader, sonivo_open_reader64):
 * a read returns the bytes it read (fewer than asked is fine), 0 at the end
 * of the input, -1 on an error. -1 with errno EAGAIN or EWOULDBLOCK (a
 * non-blocking descriptor or socket without data yet) means "call again":
 * the decoding call returns SONIVO_MSG_NEED_MORE, nothing read is lost, and
 * the next call goes on exactly where it stopped (the frame is read again
 * whole from the bytes kept or by seeking back). A read that would block
 * inside an ICY metadata text, and the reads of the open calls themselves
 * (the ID3v1 tag at the end of seekable input), still fail. */
/* Read and seek functions for descriptors (NULL: the system's). */
SONIVO_API int sonivo_install_reader(sonivo_handle *h, sonivo_read_fn read_fn, sonivo_seek_fn seek_fn);
/* Functions for sonivo_open_io_handle; `cleanup` (may be NULL) runs when
 * that stream is closed. */
SONIVO_API int sonivo_install_handle_reader(sonivo_handle *h, sonivo_handle_read_fn read_fn,
                                            sonivo_handle_seek_fn seek_fn, sonivo_cleanup_fn cleanup);
/* Opens a file, which the handle closes again (SONIVO_ERR_NULL_POINTER,
 * SONIVO_ERR_FILE_ACCESS). */
SONIVO_API int sonivo_open_path(sonivo_handle *h, const char *path);
/* Reads a descriptor that stays the caller's: it is not closed. */
SONIVO_API int sonivo_open_descriptor(sonivo_handle *h, int fd);
/* Reads through the installed handle reader (SONIVO_ERR_NO_READER). */
SONIVO_API int sonivo_open_io_handle(sonivo_handle *h, void *io);

/* 64-bit input callbacks, the same on every platform and with any
 * _FILE_OFFSET_BITS; each gets the `user` pointer given to
 * sonivo_open_reader64.
 * read: up to `size` bytes into `buffer`; returns the count (a short read
 *   is fine), 0 at the end of the input, -1 on an error (with errno EAGAIN
 *   or EWOULDBLOCK: call again, see the read contract above).
 * seek: to `offset` from `whence` (SEEK_SET, SEEK_CUR, SEEK_END); returns
 *   the new offset or -1. NULL: the input cannot seek (it is read once, as
 *   a pipe is; seeks forward read on).
 * tell: the current offset (may be NULL: seek(0, SEEK_CUR) is asked).
 * length: the input's size in bytes, or -1 when unknown (may be NULL: seek
 *   to the end is asked). Given tell and length, seek is only asked with
 *   SEEK_SET. */
typedef int64_t (*sonivo_read64_fn)(void *user, void *buffer, int64_t size);
typedef int64_t (*sonivo_seek64_fn)(void *user, int64_t offset, int whence);
typedef int64_t (*sonivo_tell64_fn)(void *user);
typedef int64_t (*sonivo_length64_fn)(void *user);
/* Opens the input read through the 64-bit callbacks; `cleanup` (may be
 * NULL) gets `user` when the stream is closed. 0, or -1
 * (SONIVO_ERR_NO_READER without a read function). */
SONIVO_API int sonivo_open_reader64(sonivo_handle *h, sonivo_read64_fn read_fn, sonivo_seek64_fn seek_fn,
                                    sonivo_tell64_fn tell_fn, sonivo_length64_fn length_fn, sonivo_cleanup_fn cleanup,
                                    void *user);
/* Feed mode: the caller pushes the bytes (fails with an ICY interval set). */
SONIVO_API int sonivo_open_feeder(sonivo_handle *h);
/* Feed mode: copies the bytes into the handle (SONIVO_ERR_NULL_BUFFER,
 * SONIVO_ERR_NO_STREAM when not in feed mode, -1 when out of memory). */
SONIVO_API int sonivo_push_input(sonivo_handle *h, const void *data, size_t size);
/* Closes the stream and resets the handle to "no stream". */
SONIVO_API int sonivo_close_stream(sonivo_handle *h);

/* Output buffer and decoding */
/* Decodes into `data` from now on instead of the handle's own buffer. The
 * memory stays the caller's and must stay valid while the handle may
 * decode into it, until sonivo_destroy; it needs sonivo_output_block_size
 * bytes (SONIVO_SAFE_BUFFER fits any format), or decoding fails. 0 or -1
 * (SONIVO_ERR_BUFFER for NULL data). */
SONIVO_API int sonivo_use_output_buffer(sonivo_handle *h, unsigned char *data, size_t size);
/* Bytes one frame's output takes in the current format; SONIVO_SAFE_BUFFER
 * before the format is known or without a handle. */
SONIVO_API size_t sonivo_output_block_size(sonivo_handle *h);
/* Decodes the next frame. Returns:
 *   0                      *audio and *bytes hold the frame's output (bytes
 *                          may be 0); *frame_number (may be NULL) its number;
 *   SONIVO_MSG_NEW_FORMAT  the output format changes: query it, then call
 *                          again (the frame is kept and comes next);
 *   SONIVO_MSG_NEED_MORE   feed mode: push more input; a read function
 *                          would block (EAGAIN): call again when there is
 *                          input; from a file or descriptor otherwise: the
 *                          last frame was cut short (the next call ends);
 *   SONIVO_MSG_DONE        end of the stream;
 *   SONIVO_ERR_NO_SPACE    (14, positive) the caller's output buffer is
 *                          smaller than the block size; nothing was read;
 *   SONIVO_FAILURE         see sonivo_last_error. SONIVO_ERR_RESYNC_LIMIT
 *                          (28): more junk than the resync limit was met;
 *                          it is skipped and the next call searches on from
 *                          there, so calling again resumes decoding.
 *                          SONIVO_ERR_LOST_SYNC (27, with SONIVO_STRICT_SYNC),
 *                          SONIVO_ERR_READ (18) and the set-up failures
 *                          (SONIVO_ERR_OUTPUT_FORMAT, ..._BUFFER, ..._MEMORY,
 *                          ..._DECODER_SETUP) end decoding.
 * *bytes is set to 0 first; *audio points into the output buffer and stays
 * valid until the next call that decodes, seeks, opens or closes. */
SONIVO_API int sonivo_next_decoded_frame(sonivo_handle *h, int64_t *frame_number, unsigned char **audio, size_t *bytes);
/* Copies decoded output into `out` until it is full (return 0) or
 * decoding stops: the results of sonivo_next_decoded_frame, including
 * SONIVO_ERR_NO_SPACE (14) for a too small sonivo_use_output_buffer. *done
 * (may be NULL) counts the bytes copied, whatever the result: use them
 * before acting on a message. sonivo_push_and_pull first pushes `in` as
 * sonivo_push_input does (SONIVO_ERR_NULL_BUFFER for NULL with in_size > 0);
 * NULL `out` (or size 0) copies nothing but still reports the messages;
 * while decoded output waits for room it returns SONIVO_MSG_NEED_MORE. */
SONIVO_API int sonivo_pull_output(sonivo_handle *h, unsigned char *out, size_t size, size_t *done);
SONIVO_API int sonivo_push_and_pull(sonivo_handle *h, const unsigned char *in, size_t in_size, unsigned char *out,
                                    size_t out_size, size_t *done);
/* Reads the next frame without decoding it: 0, or the negative results of
 * sonivo_next_decoded_frame; SONIVO_ERR_HANDLE (10, positive) without a
 * handle. */
SONIVO_API int sonivo_step_frame(sonivo_handle *h);
/* Decodes the frame sonivo_step_frame read. 0 with *bytes 0 when no frame
 * is ready; SONIVO_ERR_NULL_STORAGE (17, positive) when audio or bytes is
 * NULL; SONIVO_ERR_HANDLE (10, positive) without a handle;
 * SONIVO_ERR_NO_SPACE (14, positive) and -1 as sonivo_next_decoded_frame,
 * and *audio stays valid as long. */
SONIVO_API int sonivo_decode_stepped_frame(sonivo_handle *h, int64_t *frame_number, unsigned char **audio,
                                           size_t *bytes);
/* The current output format (absent outputs skipped); reads the first
 * frame when none was read yet, so it can also return the negative results
 * of sonivo_next_decoded_frame; such a read ends the validity of the
 * pointers into the handle held before. Clears a pending
 * SONIVO_MSG_NEW_FORMAT. */
SONIVO_API int sonivo_query_format(sonivo_handle *h, long *rate, int *channels, int *encoding);
/* Samples clipped since the last call (0 without a handle). */
SONIVO_API long sonivo_clipped_samples(sonivo_handle *h);

/* Frame facts */
enum sonivo_frame_flags {
    SONIVO_FRAME_CRC = 0x1,
    SONIVO_FRAME_COPYRIGHT = 0x2,
    SONIVO_FRAME_PRIVATE = 0x4,
    SONIVO_FRAME_ORIGINAL = 0x8
};

struct sonivo_frame_info {
    int version; /* 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5 */
    int layer;   /* 1..3 */
    long rate;   /* Hz */
    int mode;    /* 0 stereo, 1 joint, 2 dual, 3 mono */
    int mode_ext;
    int framesize; /* bytes including the 4 header bytes */
    int flags;     /* sonivo_frame_flags */
    int emphasis;
    int bitrate; /* kbit/s */
    int abr_rate;
    int vbr_kind; /* 0 constant, 1 variable, 2 average */
};

/* Facts of the frame read last: 0 or -1 (SONIVO_ERR_NULL_STORAGE). */
SONIVO_API int sonivo_frame_details(sonivo_handle *h, struct sonivo_frame_info *info);
/* The header and body of the frame read but not yet decoded (after
 * sonivo_step_frame): 0, or -1 when no such frame is held (nothing is
 * stored then). *body points into the handle and stays valid until the next
 * call that reads, decodes, seeks, opens or closes. */
SONIVO_API int sonivo_raw_frame(sonivo_handle *h, unsigned long *header, unsigned char **body, size_t *bytes);
/* Samples per channel in one frame of the current stream; -1 without a
 * handle. */
SONIVO_API int sonivo_samples_per_frame(sonivo_handle *h);

/* ===== Strings, ID3 metadata, volume and equalizer ===================== */

/* Growable byte string. `fill` counts the bytes in use, including the
 * terminating zero when the content is text; 0 means empty. */
typedef struct {
    char *data;
    size_t size; /* bytes allocated */
    size_t fill;
} sonivo_string;

/* The string calls return 1 for success and 0 for failure (out of memory,
 * NULL string); `data` is owned by the string and valid until it is
 * resized or freed. */
SONIVO_API void sonivo_string_init(sonivo_string *s);
SONIVO_API void sonivo_string_free(sonivo_string *s);
SONIVO_API int sonivo_string_resize(sonivo_string *s, size_t new_size);
SONIVO_API int sonivo_string_grow(sonivo_string *s, size_t new_size);
/* 1, 0 when out of memory, -1 without a target. */
SONIVO_API int sonivo_string_copy(const sonivo_string *from, sonivo_string *to);
SONIVO_API int sonivo_string_append_part(sonivo_string *s, const char *source, size_t from, size_t count);
SONIVO_API int sonivo_string_append(sonivo_string *s, const char *text);
SONIVO_API int sonivo_string_set_part(sonivo_string *s, const char *source, size_t from, size_t count);
SONIVO_API int sonivo_string_set(sonivo_string *s, const char *text);
/* Bytes (or, with utf8 set, UTF-8 characters) before any trailing zeros. */
SONIVO_API size_t sonivo_string_length(const sonivo_string *s, int utf8);
/* Removes trailing line ends and zeros; 1, or 0 for an empty string. */
SONIVO_API int sonivo_string_chomp(sonivo_string *s);

enum sonivo_text_encoding {
    SONIVO_TEXT_UNKNOWN = 0,
    SONIVO_TEXT_UTF8 = 1,
    SONIVO_TEXT_LATIN1 = 2,
    SONIVO_TEXT_ICY = 3, /* UTF-8 when valid, else code page 1252 */
    SONIVO_TEXT_WIN1252 = 4,
    SONIVO_TEXT_UTF16 = 5,
    SONIVO_TEXT_UTF16_BOM = 6,
    SONIVO_TEXT_UTF16_BE = 7
};

/* ICY text as newly allocated UTF-8 (free() it); NULL when out of memory. */
SONIVO_API char *sonivo_icy_to_utf8(const char *text);
/* Replaces target with the UTF-8 form of the text; 1 when not empty, 0 when
 * empty or on failure. */
SONIVO_API int sonivo_text_to_utf8(sonivo_string *target, int encoding, const unsigned char *source, size_t size);
/* The sonivo_text_encoding of an ID3v2 encoding byte. */
SONIVO_API int sonivo_text_encoding_of_id3(int id3_encoding);

/* One stored ID3v2 frame (text, comment, lyrics or user text). */
typedef struct {
    char lang[3]; /* COMM and USLT, else zero bytes */
    char id[4];   /* four-character frame identifier */
    sonivo_string description;
    sonivo_string text;
} sonivo_text_entry;

/* One attached picture (kept with SONIVO_KEEP_PICTURES). */
typedef struct {
    unsigned char type;
    sonivo_string description;
    sonivo_string mime_type;
    size_t size;
    unsigned char *data;
} sonivo_picture;

typedef struct {
    unsigned char version; /* 2, 3 or 4; 0 when no tag was parsed */
    sonivo_string *title;  /* shortcuts into the lists; NULL when absent */
    sonivo_string *artist;
    sonivo_string *album;
    sonivo_string *year;
    sonivo_string *genre;
    sonivo_string *comment;
    sonivo_text_entry *comment_entries;
    size_t comment_count;
    sonivo_text_entry *text_entries; /* text frames and lyrics */
    size_t text_count;
    sonivo_text_entry *extra_entries; /* user-defined texts */
    size_t extra_count;
    sonivo_picture *picture_entries;
    size_t picture_count;
} sonivo_id3v2;

/* The 128-byte ID3v1 block, unconverted. */
typedef struct {
    char tag[3];
    char title[30];
    char artist[30];
    char album[30];
    char year[4];
    char comment[30];
    unsigned char genre;
} sonivo_id3v1;

/* Bits of sonivo_meta_flags. */
enum sonivo_meta_bits {
    SONIVO_NEW_ID3 = 0x1,
    SONIVO_ID3 = 0x2,
    SONIVO_NEW_ICY = 0x4,
    SONIVO_ICY = 0x8
};

/* The sonivo_meta_bits of the stream (0 without a handle). ICY texts are
 * handed on one at a time, each with the frame it came in: when the last
 * text has been fetched (or released) and the decoder has read past the
 * next one's place in the stream, that one becomes the current text and
 * SONIVO_NEW_ICY is set. Several texts can come with one frame (an
 * interval shorter than a frame): fetch until SONIVO_NEW_ICY stays clear.
 * Up to 64 texts wait for a caller that does not fetch them; past that the
 * oldest are dropped. */
SONIVO_API int sonivo_meta_flags(sonivo_handle *h);
/* Drops the stored tag data (and hides ICY text) of the current stream;
 * records from sonivo_get_id3 become invalid. */
SONIVO_API void sonivo_meta_release(sonivo_handle *h);
/* 0 or -1. *v1 and *v2 (either may be NULL) are set to NULL when no such
 * tag was met. Both records, and the strings and pictures they point to,
 * stay owned by the handle: they are valid until the next call that
 * decodes, seeks, opens or closes (a new tag in the stream replaces them),
 * sonivo_meta_release or sonivo_destroy. Reading them clears
 * SONIVO_NEW_ID3. */
SONIVO_API int sonivo_get_id3(sonivo_handle *h, sonivo_id3v1 **v1, sonivo_id3v2 **v2);
/* 0 or -1 (no handle; no place for the pointer: SONIVO_ERR_NULL_POINTER).
 * *text is the current ICY metadata text of the stream (see
 * sonivo_meta_flags), as the server sent it (convert it with
 * sonivo_icy_to_utf8), or NULL when none came. It stays owned by the
 * handle until the next text replaces it (in a later sonivo_meta_flags or
 * sonivo_get_icy), the stream is closed or reset, sonivo_meta_release or
 * sonivo_destroy. Reading it clears SONIVO_NEW_ICY and sets SONIVO_ICY. */
SONIVO_API int sonivo_get_icy(sonivo_handle *h, char **text);
/* For a read function that went over to a new response of the same ICY
 * stream (a network stream reconnected after a drop): call it from the
 * read function before it returns the first bytes of the new response.
 * Those bytes begin a new metadata count of `interval` audio bytes before
 * the first block; a metadata block cut by the drop is dropped, and a frame
 * cut by it reaches the parser as damage, which it resyncs past. 0, or -1
 * with SONIVO_ERR_BAD_VALUE for an interval <= 0 or a stream not opened
 * with an ICY interval. */
SONIVO_API int sonivo_icy_restart(sonivo_handle *h, long interval);

/* One chapter of an ID3v2 chapter frame (CHAP). Texts are UTF-8. */
typedef struct {
    const char *id;       /* element identifier */
    const char *title;    /* embedded TIT2 frame; NULL when absent */
    const char *subtitle; /* embedded TIT3 frame; NULL when absent */
    uint32_t start_ms;    /* start and end time in milliseconds */
    uint32_t end_ms;
    uint32_t start_offset; /* byte offsets; 0xffffffff when not given */
    uint32_t end_offset;
} sonivo_chapter;

/* One table of contents of chapters (CTOC). */
typedef struct {
    const char *id;    /* element identifier */
    const char *title; /* embedded TIT2 frame; NULL when absent */
    int top_level;     /* 1 for the root of the tables */
    int ordered;       /* 1 when the children are in playing order */
    size_t child_count;
    const char *const *children; /* element identifiers of the entries */
} sonivo_chapter_toc;

/* 0 or -1 (no handle; SONIVO_ERR_NULL_POINTER for NULL chapters or count).
 * The chapters of the ID3v2 tags met so far in the stream, ordered by start
 * time (frames of equal start keep their order in the tag), and the tables
 * of contents in tag order (tocs and toc_count may be NULL). Both lists are
 * empty when there is none. They stay owned by the handle, valid as long as
 * the records of sonivo_get_id3. */
SONIVO_API int sonivo_get_chapters(sonivo_handle *h, const sonivo_chapter **chapters, size_t *count,
                                   const sonivo_chapter_toc **tocs, size_t *toc_count);

/* Equalizer channel selectors. */
enum sonivo_channel_selector {
    SONIVO_LEFT = 1,
    SONIVO_RIGHT = 2,
    SONIVO_LR = 3
};

/* 0 or -1 (SONIVO_ERR_EQ_BAND for a band outside 0..31,
 * SONIVO_ERR_CHANNELS for a bad selector). */
SONIVO_API int sonivo_set_equalizer(sonivo_handle *h, int channel, int band, double factor);
/* The factor (the mean of both for SONIVO_LR); 0.0 for a bad band or
 * selector, -1.0 without a handle. */
SONIVO_API double sonivo_get_equalizer(sonivo_handle *h, int channel, int band);
/* All factors back to 1.0; always 0. */
SONIVO_API int sonivo_reset_equalizer(sonivo_handle *h);
/* The volume calls return 0 or -1 (only without a handle). */
SONIVO_API int sonivo_set_volume(sonivo_handle *h, double volume);
SONIVO_API int sonivo_adjust_volume(sonivo_handle *h, double change);
SONIVO_API int sonivo_get_volume(sonivo_handle *h, double *base, double *effective, double *rva_db);

/* ===== end of strings, ID3 metadata, volume and equalizer ============== */

/* ===== Positions, seeking and the frame index ========================== */

/* Sample positions and lengths are in output samples per channel and leave
 * out the gapless cuts (with SONIVO_TRIM_GAPS); -1 means unknown or failure.
 * `whence` is 0 (SEEK_SET), 1 (SEEK_CUR) or 2 (SEEK_END).
 * The calls that need the first frame (seeking, sonivo_total_samples,
 * sonivo_seconds_to_frames) read it when none was read yet and can then
 * also return SONIVO_MSG_NEED_MORE or SONIVO_MSG_DONE; such a read, like
 * sonivo_query_format's, ends the validity of the pointers into the handle
 * held before (decoded audio, frame bodies, tags). */
SONIVO_API int64_t sonivo_sample_position(sonivo_handle *h);
SONIVO_API int64_t sonivo_frame_number(sonivo_handle *h);
/* The reader's byte position in the input. */
SONIVO_API int64_t sonivo_input_position(sonivo_handle *h);
/* Input offset of the current frame. */
SONIVO_API int64_t sonivo_frame_input_offset(sonivo_handle *h);
/* Returns the new sample position, or -1 (SONIVO_ERR_WHENCE,
 * SONIVO_ERR_END_UNKNOWN, SONIVO_ERR_NO_SEEK, ...). Invalidates the decoded
 * audio held by the caller. When the track's length is known (an info
 * frame, a full scan, or an end that decoding or the seek itself ran into),
 * a target past the end lands at the end and the end is returned; when it
 * is not known, the target is. */
SONIVO_API int64_t sonivo_seek_to_sample(sonivo_handle *h, int64_t offset, int whence);
/* Returns the new frame number, or -1 as above; past the end of a track of
 * known length, the frame count (the frame after the last). */
SONIVO_API int64_t sonivo_seek_to_frame(sonivo_handle *h, int64_t offset, int whence);
/* Feed mode: returns the new sample position, or -1 (SONIVO_ERR_NULL_POINTER
 * without input_offset); the caller then feeds input starting at
 * *input_offset. */
SONIVO_API int64_t sonivo_seek_in_feed(sonivo_handle *h, int64_t offset, int whence, int64_t *input_offset);
/* Length of the track in samples; -1 when unknown. Exact or an estimate:
 * SONIVO_STATE_LENGTH says which (sonivo_full_scan makes it exact on a
 * seekable input). */
SONIVO_API int64_t sonivo_total_samples(sonivo_handle *h);
/* Reads the whole (seekable) input to count its frames and samples, then
 * returns to the position held before: 0 or -1 (SONIVO_ERR_NO_SEEK). */
SONIVO_API int sonivo_full_scan(sonivo_handle *h);
/* Tells the handle the input's length in bytes: always 0 (-1 without a
 * handle). */
SONIVO_API int sonivo_declare_input_size(sonivo_handle *h, int64_t size);
/* Frames for a duration, or -1; seconds one frame lasts (-1.0 without a
 * handle; meaningful once a frame was read). */
SONIVO_API int64_t sonivo_seconds_to_frames(sonivo_handle *h, double seconds);
SONIVO_API double sonivo_seconds_per_frame(sonivo_handle *h);
/* Playback progress `frame_offset` frames from the current one, with
 * `buffered_bytes` of decoded output still queued after the decoder.
 * 0 or -1; absent outputs are skipped. */
SONIVO_API int sonivo_progress(sonivo_handle *h, int64_t frame_offset, size_t buffered_bytes, int64_t *frame,
                               int64_t *frames_left, double *seconds, double *seconds_left);
/* The index stays owned by the handle: input offsets of frames 0, step,
 * 2 step, ...; *entries is valid until the next call that reads, decodes,
 * seeks, opens or closes, or that changes the index (sonivo_set_frame_index,
 * SONIVO_INDEX_SIZE). 0 or -1 (SONIVO_ERR_INDEX_ARGS for a NULL output). */
SONIVO_API int sonivo_get_frame_index(sonivo_handle *h, int64_t **entries, int64_t *step, size_t *fill);
/* Copies `fill` entries (NULL: an empty index with that room): 0 or -1
 * (SONIVO_ERR_INDEX_ARGS for a step below 1 or above 2^24, SONIVO_ERR_MEMORY). */
SONIVO_API int sonivo_set_frame_index(sonivo_handle *h, const int64_t *entries, int64_t step, size_t fill);

/* ===== end of positions, seeking and the frame index =================== */

#ifdef __cplusplus
}
#endif

#endif /* SONIVO_SONIVO_H */
