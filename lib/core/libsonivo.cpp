// The decoder handle: library set-up, parameter sets, handle lifecycle,
// error texts and state queries.
#include <sonivo/sonivo.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "diag.h"
#include "getbits.h"
#include "handle.h"
#include "index.h"
#include "id3.h"
#include "libsonivo.h"
#include "layer3.h"
#include "readers.h"
#include "reading.h"
#include "stream_open.h"
#include "optimize.h"
#include "positions.h"
#include "tabinit.h"
#include "layer2.h"
#include "chain.h"
#include "icy.h"

using namespace sonivo;

namespace {

// The derived tables are built once per process, by whichever thread comes first.
std::once_flag library_once;

// The position in the table is the error code: sonivo_error_text uses the code as the index, so
// entries can't be reordered. A new text goes at the end, and the upper bound of 43 tested there
// has to grow with the table.
const char* const error_texts[44] = {
    "No error... (code 0)",
    "Unable to set up output format! (code 1)",
    "Invalid channel number specified. (code 2)",
    "Invalid sample rate specified. (code 3)",
    "Unable to allocate memory for 16 to 8 converter table! (code 4)",
    "Bad parameter id! (code 5)",
    "Bad buffer given -- invalid pointer or too small size. (code 6)",
    "Out of memory -- some malloc() failed. (code 7)",
    "You didn't initialize the library! (code 8)",
    "Invalid decoder choice. (code 9)",
    "Invalid sonivo handle. (code 10)",
    "Unable to initialize frame buffers (out of memory?)! (code 11)",
    "Invalid RVA mode. (code 12)",
    "This build doesn't support gapless decoding. (code 13)",
    "Not enough buffer space. (code 14)",
    "Incompatible numeric data types. (code 15)",
    "Bad equalizer band. (code 16)",
    "Null pointer given where valid storage address needed. (code 17)",
    "Error reading the stream. (code 18)",
    "Cannot seek from end (end is not known). (code 19)",
    "Invalid 'whence' for seek function. (code 20)",
    "Build does not support stream timeouts. (code 21)",
    "File access error. (code 22)",
    "Seek not supported by stream. (code 23)",
    "No stream opened. (code 24)",
    "Bad parameter handle. (code 25)",
    "Invalid parameter addresses for index retrieval. (code 26)",
    "Lost track in the bytestream and did not attempt resync. (code 27)",
    "Failed to find valid MPEG data within limit on resync. (code 28)",
    "No 8bit encoding possible. (code 29)",
    "Stack alignment is not good. (code 30)",
    "You gave me a NULL buffer? (code 31)",
    "File position is screwed up, please do an absolute seek (code 32)",
    "Inappropriate NULL-pointer provided.",
    "Bad key value given.",
    "There is no frame index (disabled in this build).",
    "Frame index operation failed.",
    "Decoder setup failed (invalid combination of settings?)",
    "Feature not in this build.",
    "Some bad value has been provided.",
    "Low-level seeking has failed (call to lseek(), usually).",
    "Custom I/O obviously not prepared.",
    "Overflow in LFS (large file support) conversion.",
    "Overflow in integer conversion.",
};

// Texts for the negative codes, found at index code + 12: -12 is entry 0, -10 is entry 2 and -1 is
// entry 11. The codes between -9 and -2 have no message of their own, and the filler entries keep
// the last one in its place.
const char* const message_texts[12] = {
    "Message: I am done with this track.",     "Message: Prepare for a changed audio format (query the new one)!",
    "Message: Feed me more input data!",       "I have no idea - an unknown error code!",
    "I have no idea - an unknown error code!", "I have no idea - an unknown error code!",
    "I have no idea - an unknown error code!", "I have no idea - an unknown error code!",
    "I have no idea - an unknown error code!", "I have no idea - an unknown error code!",
    "I have no idea - an unknown error code!", "A generic sonivo error.",
};

constexpr const char* unknown_error_text = "I have no idea - an unknown error code!";

// Every format allowed except 64-bit float (encoding index 7).
void allow_default_formats(Params& p)
{
    // The whole table is switched on first and index 7 is taken out afterwards for each pair of
    // channel count and rate, so the two steps can't be swapped.
    std::memset(p.formats, 1, sizeof p.formats);
    for (auto& channels : p.formats)
        for (auto& rate : channels) rate[7] = 0;
}

// Stores one parameter and returns an error code directly, without a handle to record it in. Range
// tests come before the assignment, so a rejected value leaves the old one in place. `real_value`
// matters just for SONIVO_OUTSCALE.
int params_set(Params& p, int key, long value, double real_value)
{
    switch (key) {
    case SONIVO_VERBOSE: p.verbosity = int(value); break;
    case SONIVO_FLAGS: p.flags = value; break;
    // Adding and removing work on the flags already stored, while SONIVO_FLAGS replaces them: with
    // flags 5, adding 2 gives 7, and removing 4 from that gives 3.
    case SONIVO_ADD_FLAGS: p.flags |= value; break;
    case SONIVO_REMOVE_FLAGS: p.flags &= ~value; break;
    case SONIVO_FORCE_RATE:
        if (value < 0 || value > 96000) return SONIVO_ERR_RATE;
        p.force_rate = value;
        break;
    case SONIVO_DOWN_SAMPLE:
        if (value < 0 || value > 2) return SONIVO_ERR_RATE;
        p.down_sample = int(value);
        break;
    case SONIVO_RVA:
        if (value < 0 || value > 2) return SONIVO_ERR_RVA_MODE;
        p.rva = int(value);
        break;
    // For this key and the three after it, a negative value is stored as 0 and the call still
    // succeeds, unlike the range-tested keys, which return an error.
    case SONIVO_HALF_SPEED: p.half_speed = std::max(value, 0L); break;
    case SONIVO_DOUBLE_SPEED: p.double_speed = std::max(value, 0L); break;
    case SONIVO_ICY_INTERVAL: p.icy_interval = std::max(value, 0L); break;
    case SONIVO_TIMEOUT: p.timeout = std::max(value, 0L); break;
    // A nonzero integer is a scale in units of 1/32768, so 16384 gives 0.5. An integer of 0 means
    // that the scale is taken from `real_value` instead.
    case SONIVO_OUTSCALE: p.output_scale = value != 0 ? double(value) / 32768.0 : real_value; break;
    case SONIVO_RESYNC_LIMIT: p.resync_limit = value; break;
    case SONIVO_INDEX_SIZE: p.index_size = value; break;
    case SONIVO_PREFRAMES:
        if (value < 0) return SONIVO_ERR_BAD_VALUE;
        p.preframes = value;
        break;
    case SONIVO_FEEDPOOL:
        if (value < 0) return SONIVO_ERR_BAD_VALUE;
        p.feed_pool = value;
        break;
    case SONIVO_FEEDBUFFER:
        // A block size has to be at least 1, whereas the pool size above may be 0.
        if (value < 1) return SONIVO_ERR_BAD_VALUE;
        p.feed_block = value;
        break;
    default: return SONIVO_ERR_PARAM_KEY;
    }
    return SONIVO_SUCCESS;
}

// Reads back what params_set stored. An unknown key returns before `value` or `real_value` is
// written. Both pointers may be null, and `real_value` is left untouched except for
// SONIVO_OUTSCALE.
int params_get(const Params& p, int key, long* value, double* real_value)
{
    long v = 0;
    switch (key) {
    case SONIVO_VERBOSE: v = p.verbosity; break;
    case SONIVO_FLAGS:
    case SONIVO_ADD_FLAGS: v = p.flags; break;
    case SONIVO_FORCE_RATE: v = p.force_rate; break;
    case SONIVO_DOWN_SAMPLE: v = p.down_sample; break;
    case SONIVO_RVA: v = p.rva; break;
    case SONIVO_HALF_SPEED: v = p.half_speed; break;
    case SONIVO_DOUBLE_SPEED: v = p.double_speed; break;
    case SONIVO_ICY_INTERVAL: v = p.icy_interval; break;
    case SONIVO_RESYNC_LIMIT: v = p.resync_limit; break;
    case SONIVO_INDEX_SIZE: v = p.index_size; break;
    case SONIVO_PREFRAMES: v = p.preframes; break;
    case SONIVO_FEEDPOOL: v = p.feed_pool; break;
    case SONIVO_FEEDBUFFER: v = p.feed_block; break;
    case SONIVO_OUTSCALE:
        if (real_value) *real_value = p.output_scale;
        // The inverse of the conversion in params_set, with the fraction cut off: 0.5 gives 16384.
        // A caller who needs the exact scale has to read it through `real_value`.
        v = long(p.output_scale * 32768);
        break;
    default: return SONIVO_ERR_PARAM_KEY;
    }
    if (value) *value = v;
    return SONIVO_SUCCESS;
}

// The reset to stream start, done when a stream is opened or closed: the
// units release what the stream owns and clear their history, then the
// per-stream state takes its defaults.
void reset_to_stream_start(Handle* h)
{
    // std::free does nothing on null, so a stream without such a table needs no test here.
    std::free(h->info_extras.xing_toc);
    index_clear(h->index);
    icy_release(h->icy);
    id3v2_reset(h->tags);
    layer3_clear(h->l3);
    synth_clear_rings(h->syn);
    h->syn.ring_slot = 1;
    h->syn.dither_pos = 0;
    h->syn.current_scale = -1.0;

    // The releases above come first, because this assignment puts the per-stream fields back to
    // their defaults. The start values that differ from a default are written below it, where it
    // can't overwrite them.
    h->stream() = StreamState{};
    h->tags.extras = TagExtras{};
    FrameRecord& fr = h->fr;
    // The two body pointers start frame_lookback elements into separate buffers, which leaves room
    // in front of the body.
    fr.current_body = fr.frame_buffers[0] + frame_lookback;
    fr.previous_body = fr.frame_buffers[1] + frame_lookback;
    bits_start(fr.bits, fr.current_body, fr.current_body);
    // This is first_frame - preframes for a target of frame 0, as in set_ignore_frame: 4 preframes
    // give -4, which seek_start_frame later raises to 0. The adjustment by layer made there has to
    // wait until a frame header is known.
    h->ignore_frame = -h->p.preframes;

    // The output buffer itself is kept for the next stream. Its fill and block size are zeroed and
    // reading goes back to the start of the data.
    h->out.fill = 0;
    h->out.read_pos = h->out.data;
    h->out.block_size = 0;
    // Until an open succeeds, the handle points at a reader table for the closed state, so calls
    // through `ops` reach neither a null pointer nor the previous stream's reader.
    h->rd.ops = &closed_reader;
}

// Builds a handle in its closed state, or returns null with SONIVO_ERR_MEMORY. The parameters have
// to be in place first, since the chain limits, the preframes and the index size are taken from
// them. On success `error` is not written here; that is left to the caller, which still has a
// decoder to choose.
Handle* new_handle(const Params* set, int* error)
{
    Handle* h = new (std::nothrow) Handle;
    if (!h) {
        if (error) *error = SONIVO_ERR_MEMORY;
        return nullptr;
    }
    // The handle gets its own copy, so later changes to the set don't reach it. A set from
    // sonivo_params_create already carries the default formats or what the caller made of them, so
    // they are filled in just when no set is given.
    if (set) {
        h->p = *set;
    } else {
        allow_default_formats(h->p);
    }
    h->io.diag_of = handle_messages;
    chain_init(h->rd.chain, size_t(h->p.feed_pool), size_t(h->p.feed_block));
    // A gain of 1.0 leaves a band unchanged. This is done at creation and not in
    // reset_to_stream_start, so opening another stream doesn't repeat it.
    for (auto& ch : h->syn.eq_gain) std::fill(std::begin(ch), std::end(ch), 1.0f);
    reset_to_stream_start(h);
    // Comes after the reset, which clears the index.
    index_resize(h->index, h->p.index_size);
    return h;
}

// Frees the buffer if the handle owns it; one supplied from outside is merely forgotten.
// Afterwards the handle counts as owner of a null buffer, so a second call is harmless.
void release_output_buffer(Handle* h)
{
    if (h->out.own) std::free(h->out.raw);
    h->out.raw = nullptr;
    h->out.data = nullptr;
    h->out.read_pos = nullptr;
    h->out.size = 0;
    h->out.fill = 0;
    h->out.own = 1;
}

}  // namespace

namespace sonivo {

// The reader's close has to run before the reset, because the reset replaces `ops` with
// closed_reader and the stream's own close could no longer be reached.
void close_and_reset(Handle* h)
{
    if (h->rd.ops && h->rd.ops->close) reader_close(h);
    // A format change not yet taken up belongs to the stream being closed, so the format is
    // cleared along with its flag. With no change pending, this step leaves the format as it is.
    if (h->new_format) {
        h->new_format = 0;
        h->format = OutputFormat{};
    }
    reset_to_stream_start(h);
}

}  // namespace sonivo

extern "C" {

// May be called repeatedly and from several threads. sonivo_create_with_params calls it too, so a
// program that just creates handles doesn't have to.
int sonivo_library_init(void)
{
    // The first caller builds the tables; any other thread that calls at the
    // same time waits until they are complete.
    std::call_once(library_once, [] {
        layer2_init_tables();
        layer3_init_tables();
        synth_init_tables();
        decoder_lists_init();
    });
    return SONIVO_SUCCESS;
}

// Nothing is undone here. The once flag can't be reset, so tables freed at this point would not be
// built again for a handle created later.
void sonivo_library_exit(void) {}

// Tags and ICY titles are released together: the metadata of one stream.
void sonivo_meta_release(sonivo_handle* h)
{
    if (!h) return;
    id3v2_reset(h->tags);
    icy_hide_text(h->icy);
    // Both the "new" bits and the bits for metadata being present are cleared, so the flags don't
    // go on announcing tags or titles that were just released.
    h->meta_flags &= ~(META_NEW_ID3 | META_ID3 | META_NEW_ICY | META_ICY);
}

// Closes the current stream, then stores the callbacks; it opens nothing. The order matters:
// stored first, the new callbacks would already be in place while the old stream is being closed.
int sonivo_install_reader(sonivo_handle* h, sonivo_read_fn read_fn, sonivo_seek_fn seek_fn)
{
    if (!h) return SONIVO_FAILURE;
    close_and_reset(h);
    h->rd.caller_read = read_fn;
    h->rd.caller_seek = seek_fn;
    return SONIVO_SUCCESS;
}

// Has to be called before sonivo_open_io_handle, since it closes whatever stream is open. The old
// stream is closed before the callbacks change, so that its handle isn't left to a cleanup
// function meant for another kind of handle.
int sonivo_install_handle_reader(sonivo_handle* h, sonivo_handle_read_fn read_fn, sonivo_handle_seek_fn seek_fn,
                                 sonivo_cleanup_fn cleanup)
{
    if (!h) return SONIVO_FAILURE;
    close_and_reset(h);
    h->rd.handle_read = read_fn;
    h->rd.handle_seek = seek_fn;
    h->rd.handle_cleanup = cleanup;
    return SONIVO_SUCCESS;
}

// The open calls share these steps: clear the error code, close the current stream, then let the
// reader unit open the new one and return its result. A failed open therefore doesn't bring the
// previous stream back.
int sonivo_open_path(sonivo_handle* h, const char* path)
{
    if (!h) return SONIVO_FAILURE;
    h->err = SONIVO_SUCCESS;
    close_and_reset(h);
    return reader_open_path(h, path);
}

int sonivo_open_descriptor(sonivo_handle* h, int fd)
{
    if (!h) return SONIVO_FAILURE;
    h->err = SONIVO_SUCCESS;
    close_and_reset(h);
    return reader_open_descriptor(h, fd);
}

int sonivo_open_io_handle(sonivo_handle* h, void* io)
{
    if (!h) return SONIVO_FAILURE;
    h->err = SONIVO_SUCCESS;
    close_and_reset(h);
    return reader_open_io_handle(h, io);
}

// The callbacks and the `user` pointer travel to the reader unit as one group. None of them is
// tested for null here.
int sonivo_open_reader64(sonivo_handle* h, sonivo_read64_fn read_fn, sonivo_seek64_fn seek_fn, sonivo_tell64_fn tell_fn,
                         sonivo_length64_fn length_fn, sonivo_cleanup_fn cleanup, void* user)
{
    if (!h) return SONIVO_FAILURE;
    h->err = SONIVO_SUCCESS;
    close_and_reset(h);
    return reader_open_reader64(h, {read_fn, seek_fn, tell_fn, length_fn, cleanup, user});
}

int sonivo_open_feeder(sonivo_handle* h)
{
    if (!h) return SONIVO_FAILURE;
    h->err = SONIVO_SUCCESS;
    close_and_reset(h);
    return reader_open_feed(h);
}

// Maps a code to a constant string, which the caller must not free. Codes 0 to 43 use the first
// table and -12 to -1 the second; others, such as 44 or -13, get the unknown-error text, so the
// result is not null.
const char* sonivo_error_text(int code)
{
    if (code >= 0 && code <= 43) return error_texts[code];
    if (code >= -12 && code <= -1) return message_texts[code + 12];
    return unknown_error_text;
}

size_t sonivo_safe_buffer_size(void) { return SONIVO_SAFE_BUFFER; }

// The header the library was built with: callers compare it with their own.
const char* sonivo_version(void) { return SONIVO_VERSION; }

long sonivo_version_number(void) { return SONIVO_VERSION_NUMBER; }

// The caller owns the set and gives it back with sonivo_params_destroy. `error` may be null;
// otherwise it is written on success as well as on failure.
sonivo_params* sonivo_params_create(int* error)
{
    auto* p = new (std::nothrow) Params;
    if (!p) {
        if (error) *error = SONIVO_ERR_MEMORY;
        return nullptr;
    }
    allow_default_formats(*p);
    if (error) *error = SONIVO_SUCCESS;
    return p;
}

// Null is accepted, as delete ignores it. Handles created from the set hold their own copy, so it
// may go before they do.
void sonivo_params_destroy(sonivo_params* set) { delete set; }

// Returns the error code itself, as a set has nowhere to keep it. sonivo_set_param differs: it
// stores the code in the handle and returns SONIVO_FAILURE.
int sonivo_params_set(sonivo_params* set, int key, long value, double real_value)
{
    if (!set) return SONIVO_ERR_PARAMS;
    return params_set(*set, key, value, real_value);
}

int sonivo_params_get(sonivo_params* set, int key, long* value, double* real_value)
{
    if (!set) return SONIVO_ERR_PARAMS;
    return params_get(*set, key, value, real_value);
}

sonivo_handle* sonivo_create(const char* decoder, int* error)
{
    return sonivo_create_with_params(nullptr, decoder, error);
}

// Sets up the library, builds the handle and then picks the decoder by name. A name that can't be
// used fails the whole creation with SONIVO_ERR_DECODER instead of returning a handle without a
// decoder.
sonivo_handle* sonivo_create_with_params(const sonivo_params* set, const char* decoder, int* error)
{
    sonivo_library_init();
    Handle* h = new_handle(set, error);
    if (!h) return nullptr;
    const DiagContext diag = diag_context(h);
    if (!choose_decoder_variant(h->syn, decoder, &diag)) {
        delete h;
        if (error) *error = SONIVO_ERR_DECODER;
        return nullptr;
    }
    h->decoder_change = 1;
    if (error) *error = SONIVO_SUCCESS;
    return h;
}

// The stream is closed first, while the buffers and the chain still exist, and the handle's memory
// goes last. An output buffer the handle doesn't own is left to its owner.
void sonivo_destroy(sonivo_handle* h)
{
    if (!h) return;
    close_and_reset(h);
    release_output_buffer(h);
    chain_destroy(h->rd.chain);
    delete h;
}

int sonivo_choose_decoder(sonivo_handle* h, const char* decoder)
{
    if (!h) return SONIVO_FAILURE;
    // The name is resolved to a type before anything changes, so an unknown name leaves the
    // current decoder in use. Naming the decoder already active succeeds without setting
    // decoder_change.
    const int want = decoder_type_of(decoder);
    if (want == DECODER_NODEC) {
        return fail(h->err, SONIVO_ERR_DECODER);
    }
    if (want == h->syn.decoder_type) return SONIVO_SUCCESS;
    const DiagContext diag = diag_context(h);
    if (!choose_decoder_variant(h->syn, decoder, &diag)) {
        return fail(h->err, SONIVO_ERR_DECODER);
    }
    h->decoder_change = 1;
    return SONIVO_SUCCESS;
}

const char** sonivo_builtin_decoders(void) { return const_cast<const char**>(builtin_decoder_list()); }

const char** sonivo_usable_decoders(void) { return const_cast<const char**>(usable_decoder_list()); }

const char* sonivo_current_decoder(sonivo_handle* h) { return h ? decoder_name_of(h->syn.decoder_type) : nullptr; }

// Stores the value in the handle's own parameters, then passes it on for the keys whose value is
// also held elsewhere: the frame index and the buffer chain.
int sonivo_set_param(sonivo_handle* h, int key, long value, double real_value)
{
    if (!h) return SONIVO_FAILURE;
    int r = params_set(h->p, key, value, real_value);
    if (r != SONIVO_SUCCESS) {
        h->err = r;
        return SONIVO_FAILURE;
    }
    if (key == SONIVO_INDEX_SIZE && index_resize(h->index, h->p.index_size) != 0) {
        SV_ERROR_AS(h, "index.cpp", "failed to resize index!\n");
        SV_ERROR(h, "frame index setup (initial resize) failed\n");
        return fail(h->err, SONIVO_ERR_INDEX_FAILED);
    }
    // The chain was given its limits when the handle was created, so a new value has to be handed
    // over. Both limits are passed although just one of them changed.
    if (key == SONIVO_FEEDPOOL || key == SONIVO_FEEDBUFFER)
        chain_set_limits(h->rd.chain, size_t(h->p.feed_pool), size_t(h->p.feed_block));
    return SONIVO_SUCCESS;
}

int sonivo_get_param(sonivo_handle* h, int key, long* value, double* real_value)
{
    if (!h) return SONIVO_FAILURE;
    int r = params_get(h->p, key, value, real_value);
    if (r != SONIVO_SUCCESS) {
        h->err = r;
        return SONIVO_FAILURE;
    }
    return SONIVO_SUCCESS;
}

// Reports one piece of state as an integer. An unknown key fails before either output is written;
// otherwise `real_value`, if given, is set to 0, as these states have no fractional part.
int sonivo_query_state(sonivo_handle* h, int key, long* value, double* real_value)
{
    if (!h) return SONIVO_FAILURE;
    long v = 0;
    switch (key) {
    case SONIVO_STATE_ACCURATE: v = (h->state_flags & STATE_ACCURATE) ? 1 : 0; break;
    case SONIVO_STATE_FEED_FILL: v = long(chain_unread(h->rd.chain)); break;
    // This is the masked bit itself, not reduced to 0 or 1 like the accurate state above, so
    // callers should test it for nonzero.
    case SONIVO_STATE_FRANKENSTEIN: v = h->state_flags & STATE_FRANKENSTEIN; break;
    case SONIVO_STATE_LENGTH: v = length_state(h); break;
    default: return fail(h->err, SONIVO_ERR_STATE_KEY);
    }
    if (value) *value = v;
    if (real_value) *real_value = 0;
    return SONIVO_SUCCESS;
}

// A null handle gives SONIVO_ERR_HANDLE, which lets sonivo_last_error_text return a text even
// without a handle.
int sonivo_last_error(sonivo_handle* h) { return h ? h->err : SONIVO_ERR_HANDLE; }

const char* sonivo_last_error_text(sonivo_handle* h) { return sonivo_error_text(sonivo_last_error(h)); }

const char* sonivo_last_error_detail(sonivo_handle* h)
{
    if (!h) return nullptr;
    // The detail is returned just when it was recorded for the current error code. If it belongs
    // to code 28 and the handle has since failed with 18, the result is an empty string, not the
    // outdated text. A null handle gives null instead.
    return h->err != 0 && h->err == h->error_detail.code ? h->error_detail.text : "";
}

int sonivo_set_message_callback(sonivo_handle* h, sonivo_message_callback callback, void* user)
{
    if (!h) return SONIVO_FAILURE;
    h->message_callback = callback;
    // Removing the callback also drops the user pointer, so the handle doesn't keep an address it
    // has no use for.
    h->message_user = callback ? user : nullptr;
    return SONIVO_SUCCESS;
}

// The handle stays usable: its parameters and output buffer are kept, and another stream can be
// opened on it.
int sonivo_close_stream(sonivo_handle* h)
{
    if (!h) return SONIVO_FAILURE;
    close_and_reset(h);
    return SONIVO_SUCCESS;
}

}  // extern "C"
