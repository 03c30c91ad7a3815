// The frame read: finds the next valid frame in the byte stream through the
// reader, decodes its header into the frame record (parse unit) and reads
// its body into one of the two frame buffers. On the way it skips junk, RIFF
// headers, ID3 tags (tags units) and the info frame (gapless unit), learns
// free-format frame sizes, resynchronises after damage within the resync
// limit, and counts the stream's frames and their index entries.
#include "frame_reading.h"

#include <cstring>

#include "diag.h"
#include "gapless.h"
#include "getbits.h"
#include "id3.h"
#include "index.h"
#include "parse.h"
#include "readers.h"
#include "reading.h"
#include "tag_blocks.h"
#include "vbri.h"
#include "chain.h"

// The messages here are said as the parse unit's, the name callers have
// always seen them under (the message callback's unit, the printed prefix).
#undef SV_FILE
#define SV_FILE "parse.cpp"

using namespace sonivo;

namespace {

constexpr uint32_t word_riff = 0x52494646;  // "RIFF"
constexpr uint32_t word_data = 0x64617461;  // "data"
constexpr int64_t riff_header_size = 12;    // "RIFF", the size, the form type
// Input that cannot seek is read, and held for going back, to skip a chunk:
// the walk gives up on chunks beyond this many bytes in all.
constexpr int64_t riff_unseekable_skip_limit = 1 << 20;
constexpr int junk_search_minimum = 65536;

bool starts_with(uint32_t word, const char* three)
{
    return (word >> 24) == uint8_t(three[0]) && ((word >> 16) & 0xff) == uint8_t(three[1]) &&
           ((word >> 8) & 0xff) == uint8_t(three[2]);
}

bool seekable_or_buffered(const Handle* h) { return h->rd.flags & (RD_CAN_SEEK | RD_BUFFERED); }

bool pending_silent_resync(const Handle* h) { return h->silent_resync > 0; }

// In feed mode "more input needed" means the caller may push more and call
// again; from any other reader it means the input ended inside a frame.
bool feeding(const Handle* h) { return reader_is_feed(h->rd); }

// Moves the reader back to an absolute position at or before the current one.
void back_to(Handle* h, int64_t position)
{
    int64_t now = reader_tell(h);
    if (now > position) reader_back(h, now - position);
}

// Decodes a header word into the frame record: 1 good, 0 bad, negative
// reader result from the free-format search.
int decode_header(Handle* h, uint32_t word, int* guesses)
{
    FrameRecord& fr = h->fr;
    header_fields(fr, word);
    if (fr.free_format) {
        if (fr.free_format_size < 0) {
            ReaderIo& io = reader_io(h);
            int r = guess_free_format_size(io, fr, h->free_scan, feeding(h), word, guesses);
            if (r <= 0) return r;
        } else {
            fr.framesize = fr.free_format_size + fr.padding;
        }
    }
    if (!header_frame_size(fr)) {
        SV_ERROR(h, "Frame size too big: %d\n", fr.framesize + 4 - fr.padding);
        return 0;
    }
    return 1;
}

// Outcome of the steps of one frame read that may restart it.
enum class Step {
    next,
    read_again,
    resynced,
    fail
};

// The header searches, for a frame read that pauses inside one.
enum Search {
    no_search = 0,
    junk_search = 1,
    resync_search = 2
};

// The counters live for one frame read, which in feed mode spans every call
// until a frame is found or the stream ends: a call that runs out of pushed
// input keeps them with the place to go on from (PausedRead).
struct ReadState {
    uint32_t word = 0;
    int result = 0;        // for Step::fail
    int guesses = 0;       // free-format guesses in this frame read
    int junk_guesses = 0;  // free-format guesses of the current junk search
    long junk = 0;         // junk bytes searched in this frame read
    long tries = 0;        // bytes tried by the current resync
    // Where a frame read short of fed input goes on from (-1: where the
    // reader stands), and the search whose next word is read there.
    int64_t restart = -1;
    Search paused = no_search;
    int64_t wanted = 0;  // bytes from `restart` the read needs (0: not known)
};

Step fail_with(ReadState& st, int result)
{
    st.result = result;
    return Step::fail;
}

// A search that found no byte to shift in has examined every byte pushed:
// it goes on with the word that starts three bytes before their end, which
// the header read of the next call gives as the next shifted word.
Step pause_search(Handle* h, ReadState& st, Search search, int result)
{
    if (result == SONIVO_MSG_NEED_MORE && feeding(h)) {
        st.paused = search;
        st.restart = reader_tell(h) + int64_t(chain_unread(h->rd.chain)) - 3;
    }
    return fail_with(st, result);
}

// A found header that needs more fed input is read again from its start.
Step pause_at(ReadState& st, int64_t header_start, Search search, int result)
{
    st.restart = header_start;
    st.paused = search;
    return fail_with(st, result);
}

// The counters and search of a frame read that paused at the reader's
// current position; a fresh frame read otherwise (the caller moved the
// input, or nothing paused).
ReadState resume_paused_read(Handle* h)
{
    ReadState st;
    const PausedRead p = h->paused_read;
    h->paused_read = {};
    if (p.position < 0 || !feeding(h) || reader_tell(h) != p.position) return st;
    st.paused = Search(p.search);
    st.junk = p.junk;
    st.tries = p.tries;
    st.guesses = p.guesses;
    st.junk_guesses = p.junk_guesses;
    h->silent_resync = p.silent_resync;
    return st;
}

// Moves the fed input to where the paused frame read goes on and keeps its state.
void keep_paused_read(Handle* h, const ReadState& st)
{
    const int64_t now = reader_tell(h);
    if (st.restart > now)
        reader_skip(h, st.restart - now);
    else if (st.restart >= 0 && st.restart < now)
        reader_back(h, now - st.restart);
    PausedRead& p = h->paused_read;
    p.position = reader_tell(h);
    p.search = st.paused;
    p.junk = st.junk;
    p.tries = st.tries;
    p.guesses = st.guesses;
    p.junk_guesses = st.junk_guesses;
    p.silent_resync = h->silent_resync;
    // What the read needs is known from where it goes on, if it stands there.
    const bool at_restart = st.restart < 0 || p.position == st.restart;
    p.ready_end = st.wanted > 0 && at_restart ? p.position + st.wanted : 0;
}

Step hand_off_id3v2(Handle* h, ReadState& st)
{
    h->fr.previous_header = 0;
    const bool fed = feeding(h);
    int r = id3v2_read_tag(reader_tag_input(h), {h->tags, h->rva, h->p.flags, diag_context(h)}, st.word,
                           fed ? int64_t(chain_unread(h->rd.chain)) : -1);
    // A tag that has not wholly arrived is read again from its start.
    if (r == SONIVO_MSG_NEED_MORE && fed) h->rd.chain.pos = h->rd.chain.firstpos;
    if (r < 0) return fail_with(st, r);
    if (r > 0) h->meta_flags |= META_NEW_ID3 | META_ID3;
    return Step::read_again;
}

// Chunk names are four printable ASCII characters.
bool is_chunk_name(uint32_t word)
{
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t c = (word >> shift) & 0xff;
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// Walks the chunks after a RIFF header by their sizes (with the pad byte of
// odd ones): 1 with the reader at the body of the "data" chunk; 0 when there
// is none before the input ends or the bytes stop looking like a chunk, a
// size runs past the input, or input that cannot seek would have to be read
// too far ahead; else a reader error or, when fed, SONIVO_MSG_NEED_MORE.
int walk_to_data_chunk(Handle* h)
{
    const bool seekable = h->rd.flags & RD_CAN_SEEK;
    int64_t passed = 0;
    for (;;) {
        uint32_t id = 0, size_word = 0;
        int r = reader_header_read(h, &id);
        if (r > 0) r = reader_header_read(h, &size_word);
        if (r <= 0) return r;
        if (id == word_data) return 1;
        if (!is_chunk_name(id)) return 0;                    // no chunk here: the layout ended
        const uint32_t size = __builtin_bswap32(size_word);  // little-endian
        const int64_t length = int64_t(size) + (size & 1);
        const int64_t target = reader_tell(h) + length;
        if (seekable && h->rd.input_length >= 0 && target > h->rd.input_length) return 0;
        passed += length;
        if (!seekable && passed > riff_unseekable_skip_limit) return 0;
        const int64_t now = reader_skip(h, length);
        if (now < 0) return int(now);
        if (now != target) return 0;  // the input ended inside the chunk
    }
}

// Skips a RIFF/WAVE header up to the start of its "data" chunk. Without one,
// the frames are searched for from just after the RIFF header.
Step skip_riff(Handle* h, ReadState& st)
{
    bool loud = !pending_silent_resync(h);
    if (loud) SV_NOTE(h, 1, "Note: Looks like a RIFF header.\n");
    const int64_t riff_start = reader_tell(h) - 4;
    uint32_t riff_size = 0, form_type = 0;
    int r = reader_header_read(h, &riff_size);
    if (r > 0) r = reader_header_read(h, &form_type);
    if (r > 0) r = walk_to_data_chunk(h);
    if (r == SONIVO_MSG_NEED_MORE && feeding(h)) {
        // Walked again from the RIFF word once more input is pushed.
        back_to(h, riff_start);
        return pause_at(st, riff_start, no_search, r);
    }
    if (r < 0) return fail_with(st, r);
    h->fr.previous_header = 0;
    if (r == 0) {
        // Input that can neither seek nor go back in a buffer goes on from where the walk stopped.
        back_to(h, riff_start + riff_header_size);
        if (loud) SV_NOTE(h, 1, "Note: No data chunk in the RIFF header; looking for frames after it.\n");
        return Step::read_again;
    }
    if (loud) SV_NOTE(h, 1, "Note: Skipped RIFF header!\n");
    return Step::read_again;
}

// The junk search: shifts byte by byte to the first valid header that
// decodes. With `shifted` the word was just read and is examined first (a
// paused search going on).
Step search_junk(Handle* h, ReadState& st, bool shifted)
{
    long limit = h->p.resync_limit;
    if (limit >= 0 && limit < junk_search_minimum) limit = junk_search_minimum;
    for (;; shifted = false) {
        if (!shifted) {
            ++st.junk;
            if (limit >= 0 && st.junk >= limit) {
                // The junk searched so far is passed: the next frame read
                // searches on, with a fresh count, from the first byte not
                // yet examined as the start of a header.
                SV_ERROR(h, "Giving up searching valid MPEG header after %li bytes of junk.\n", st.junk);
                reader_back(h, 3);
                h->err = SONIVO_ERR_RESYNC_LIMIT;
                return fail_with(st, -1);
            }
            int r = reader_header_shift(h, &st.word);
            if (r == 0) {
                st.word = 0;
                return Step::next;
            }
            if (r < 0) return pause_search(h, st, junk_search, r);
        }
        if (!header_valid(st.word)) continue;
        const int64_t header_start = reader_tell(h) - 4;
        int r = decode_header(h, st.word, &st.junk_guesses);
        if (r < 0) return pause_at(st, header_start, junk_search, r);
        if (r == 1) return Step::next;
    }
}

// Searches junk at the start of a stream for the first valid header.
Step skip_junk(Handle* h, ReadState& st)
{
    if (starts_with(st.word, "ID3")) return hand_off_id3v2(h, st);
    bool loud = !pending_silent_resync(h);
    if (loud) SV_NOTE(h, 1, "Note: Junk at the beginning (0x%08lx)\n", (unsigned long)st.word);
    if (st.word == word_riff) return skip_riff(h, st);
    st.junk_guesses = 0;
    return search_junk(h, st, false);
}

Step read_id3v1_block(Handle* h, ReadState& st)
{
    for (int i = 0; i < 4; ++i) h->id3v1[i] = uint8_t(st.word >> (24 - 8 * i));
    ptrdiff_t r = reader_bulk_read(h, h->id3v1 + 4, 124);
    if (r < 0) return fail_with(st, int(r));
    h->meta_flags |= META_NEW_ID3 | META_ID3;
    h->rd.flags |= RD_TRAILING_TAG;
    SV_NOTE(h, 2, "Note: Skipped ID3v1 tag.\n");
    return Step::read_again;
}

// Shifts byte by byte to the next valid header within the resync limit.
// With `shifted` the word was just read and is examined first (a paused
// resync going on).
Step search_resync(Handle* h, ReadState& st, bool shifted)
{
    const long limit = h->p.resync_limit;
    bool limited = false;
    for (;; shifted = false) {
        if (!shifted) {
            ++st.tries;
            if (limit >= 0 && st.tries >= limit) {
                limited = true;
                break;
            }
            int r = reader_header_shift(h, &st.word);
            if (r <= 0) {
                SV_PLAIN(h, SONIVO_LEVEL_NOTE, "Note: Hit end of (available) data during resync.\n");
                return pause_search(h, st, resync_search, r);
            }
        }
        if (header_valid(st.word)) break;
    }
    const bool loud = !pending_silent_resync(h);
    if (loud) SV_PLAIN(h, SONIVO_LEVEL_NOTE, "Note: Skipped %li bytes in input.\n", st.tries);
    if (limited) {
        SV_ERROR(h,
                 "Giving up resync after %li bytes - your stream is not nice... (maybe increasing resync limit "
                 "could help).\n",
                 st.tries);
        h->err = SONIVO_ERR_RESYNC_LIMIT;
        return fail_with(st, -1);
    }
    h->fr.first_header = 0;
    h->fr.previous_header = 0;
    return Step::resynced;
}

// APEv2 and Lyrics3v2 blocks: those found at the end of a seekable input
// when it was opened are passed over as a whole; others where they are met.
Step skip_tag_blocks(Handle* h, ReadState& st)
{
    const ReaderState& rd = h->rd;
    if (rd.blocks_start >= 0 && reader_tell(h) - 4 == rd.blocks_start) {
        const int64_t r = reader_skip(h, rd.blocks_end - rd.blocks_start - 4);
        if (r < 0) return fail_with(st, int(r));
        SV_NOTE(h, 2, "Note: Skipped %lli bytes of APEv2/Lyrics3v2 tags.\n",
                (long long)(rd.blocks_end - rd.blocks_start));
        return Step::read_again;
    }
    const int r = skip_tag_block(reader_tag_input(h), diag_context(h), st.word);
    if (r < 0) return fail_with(st, r);
    return r > 0 ? Step::read_again : Step::next;
}

Step resync(Handle* h, ReadState& st)
{
    h->fr.bit_reservoir = 0;
    if (!pending_silent_resync(h)) SV_PLAIN(h, SONIVO_LEVEL_NOTE, "Note: Trying to resync...\n");
    st.tries = 0;
    return search_resync(h, st, false);
}

// A paused search goes on with the word just read.
Step resume_search(Handle* h, ReadState& st)
{
    const Search search = st.paused;
    st.paused = no_search;
    return search == junk_search ? search_junk(h, st, true) : search_resync(h, st, true);
}

Step handle_bad_header(Handle* h, ReadState& st)
{
    if (starts_with(st.word, "TAG")) return read_id3v1_block(h, st);
    if (starts_with(st.word, "ID3")) return hand_off_id3v2(h, st);
    if (const Step block = skip_tag_blocks(h, st); block != Step::next) return block;
    if (!diag_silent(h)) {
        if (!pending_silent_resync(h))
            SV_PLAIN(h, SONIVO_LEVEL_NOTE, "Note: Illegal Audio-MPEG-Header 0x%08lx at offset %lli.\n",
                     (unsigned long)st.word, (long long)(reader_tell(h) - 4));
        if (starts_with(st.word, "bmp")) SV_PLAIN(h, SONIVO_LEVEL_NOTE, "Note: Could be a BMP album art.\n");
    }
    if (h->p.flags & SONIVO_STRICT_SYNC) {
        SV_ERROR(h, "not attempting to resync...\n");
        h->err = SONIVO_ERR_LOST_SYNC;
        return fail_with(st, -1);
    }
    return resync(h, st);
}

// Checks that the first header of a stream is followed, framesize bytes
// later, by a compatible header.
Step look_ahead(Handle* h, ReadState& st)
{
    const int64_t start = reader_tell(h);
    const int64_t header_start = start - 4;
    int64_t r = reader_skip(h, h->fr.framesize);
    if (r < 0) {
        if (r == -1) SV_ERROR(h, "cannot seek!\n");
        back_to(h, header_start);
        st.wanted = 4 + int64_t(h->fr.framesize) + 4;
        return pause_at(st, header_start, no_search, r == SONIVO_MSG_NEED_MORE ? SONIVO_MSG_NEED_MORE : -1);
    }
    uint32_t next = 0;
    int hr = reader_header_read(h, &next);
    int64_t now = reader_tell(h);
    if (now > start && reader_back(h, now - start) != 0) {
        SV_ERROR(h, "Cannot seek back!\n");
        back_to(h, header_start);
        return fail_with(st, -1);
    }
    if (hr == SONIVO_MSG_NEED_MORE) {
        back_to(h, header_start);
        st.wanted = 4 + int64_t(h->fr.framesize) + 4;
        return pause_at(st, header_start, no_search, SONIVO_MSG_NEED_MORE);
    }
    if (hr == 0) {
        SV_WARNING(h, "Cannot read next header, a one-frame stream? Duh...\n");
        return fail_with(st, 0);
    }
    if (hr > 0 && header_valid(next) && headers_compatible(next, st.word)) return Step::next;
    h->fr.previous_header = 0;
    if (reader_back(h, 3) != 0) {
        SV_ERROR(h, "Cannot seek 3 bytes back!\n");
        back_to(h, header_start);
        return fail_with(st, -1);
    }
    return Step::read_again;
}

// The info frame is a Layer III frame whose body holds "Xing" or "Info"
// after zeroed side information.
bool is_info_frame(Handle* h)
{
    const FrameRecord& fr = h->fr;
    if (fr.layer != 3 || (h->p.flags & SONIVO_SKIP_INFO_FRAME)) return false;
    int offset = fr.version_lsf ? (fr.stereo == 1 ? 9 : 17) : (fr.stereo == 1 ? 17 : 32);
    if (fr.framesize <= offset + 119) return false;
    const unsigned char* body = fr.current_body;
    for (int i = 2; i < offset; ++i)
        if (body[i] != 0) return false;
    const unsigned char* tag = body + offset;
    if (std::memcmp(tag, "Xing", 4) == 0) {
        h->vbr_kind = 1;
        return true;
    }
    return std::memcmp(tag, "Info", 4) == 0;
}

// A Layer III first frame holding a VBRI header instead of audio.
bool is_vbri_frame(const Handle* h)
{
    const FrameRecord& fr = h->fr;
    if (fr.layer != 3 || (h->p.flags & SONIVO_SKIP_INFO_FRAME)) return false;
    return has_vbri_header({fr.current_body, size_t(fr.framesize)});
}

// The stream fields the info frame readers (gapless unit) read and fill.
InfoStream info_stream(Handle* h)
{
    return {h->fr,           samples_per_frame(h->fr), h->p.flags,      h->fresh != 0,     h->audio_start,
            diag_context(h), h->rd.input_length,       h->track_frames, h->gapless_frames, h->vbr_kind,
            h->abr_rate,     h->info_extras,           h->rva,          h->gapless};
}

void swap_body_buffers(FrameRecord& fr)
{
    unsigned char* t = fr.current_body;
    fr.current_body = fr.previous_body;
    fr.previous_body = t;
    fr.buffer_toggle ^= 1;
}

void check_frankenstein(Handle* h)
{
    if (h->state_flags & STATE_FRANKENSTEIN) return;
    int64_t announced = h->gapless_frames > 0 ? h->gapless_frames : h->track_frames;
    bool past = (h->track_frames > 0 && h->frame_number >= h->track_frames) ||
                (h->gapless_frames > 0 && h->frame_number >= h->gapless_frames);
    if (!past) return;
    h->state_flags |= STATE_FRANKENSTEIN;
    SV_PLAIN(h, SONIVO_LEVEL_WARNING,
             "\nWarning: Encountered more data after announced end of track (frame %lli/%lli). Frankenstein!\n",
             (long long)h->frame_number, (long long)announced);
}

void account_accepted_frame(Handle* h, uint32_t word, int64_t header_position)
{
    FrameRecord& fr = h->fr;
    bits_start(fr.bits, fr.current_body, fr.current_body + fr.framesize);
    ++h->mean_frames;
    h->mean_framesize =
        (double(h->mean_frames - 1) * h->mean_framesize + frame_mean_bytes(fr)) / double(h->mean_frames);
    ++h->frame_number;
    check_frankenstein(h);
    if (h->p.half_speed && fr.layer == 3) std::memcpy(fr.saved_side_info, fr.current_body, size_t(fr.side_info_size));
    h->frame_input_offset = header_position;
    if ((h->state_flags & STATE_ACCURATE) && !h->index.data.empty() && h->index.next == h->frame_number)
        index_add(h->index, header_position);
    if (h->silent_resync > 0) --h->silent_resync;
    reader_forget(h);
    h->to_decode = 1;
    h->to_ignore = 1;
    if (fr.crc_present) fr.crc_word = getbits(fr, 16);
    fr.previous_header = word;
}

// Half speed: hands out the previous frame once more without reading.
int repeat_previous_frame(Handle* h)
{
    FrameRecord& fr = h->fr;
    h->to_decode = 1;
    h->to_ignore = 1;
    --fr.half_phase;
    bits_start(fr.bits, fr.current_body, fr.current_body + fr.framesize);
    if (fr.layer == 3) std::memcpy(fr.current_body, fr.saved_side_info, size_t(fr.side_info_size));
    if (fr.crc_present) fr.crc_word = getbits(fr, 16);
    return 1;
}

}  // namespace

namespace sonivo {

int64_t look_up_frame(Handle* h, int64_t frame, int64_t* found_frame)
{
    const SeekGuessFacts facts{h->track_frames, h->rd.input_length, h->info_extras.xing_toc,
                               &h->info_extras, h->mean_framesize,  h->audio_start};
    const FrameSpot spot = index_lookup(h->index, frame, (h->p.flags & SONIVO_APPROX_SEEK) != 0, facts);
    switch (spot.kind) {
    case SpotKind::indexed: h->state_flags |= STATE_ACCURATE; break;
    case SpotKind::guessed:
        h->state_flags &= ~STATE_ACCURATE;
        h->silent_resync = 1;
        break;
    case SpotKind::stream_start:
        h->fr.first_header = 0;
        h->fr.previous_header = 0;
        break;
    case SpotKind::audio_start: break;
    }
    *found_frame = spot.frame;
    return spot.offset;
}

namespace {

Handle* tag_input_handle(void* context) { return static_cast<Handle*>(context); }

ptrdiff_t tag_input_read(void* context, unsigned char* to, ptrdiff_t count)
{
    return reader_bulk_read(tag_input_handle(context), to, count);
}

int64_t tag_input_skip(void* context, int64_t count) { return reader_skip(tag_input_handle(context), count); }

int tag_input_back(void* context, int64_t count) { return reader_back(tag_input_handle(context), count); }

int64_t tag_input_seek(void* context, int64_t offset)
{
    Handle* h = tag_input_handle(context);
    return h->rd.effective_seek(h->rd, off_t(offset), SEEK_SET);
}

int64_t tag_input_tell(void* context) { return reader_tell(tag_input_handle(context)); }

}  // namespace

TagInput reader_tag_input(Handle* h)
{
    const bool seekable = h->rd.flags & RD_CAN_SEEK;
    return {h,
            tag_input_read,
            tag_input_skip,
            tag_input_back,
            tag_input_seek,
            tag_input_tell,
            seekable ? h->rd.input_end : -1,
            (h->rd.flags & (RD_CAN_SEEK | RD_BUFFERED)) != 0};
}

int reader_seek_frame(Handle* h, int64_t frame)
{
    ReaderIo& io = reader_io(h);
    if (h->rd.ops->seek_allowed(io, frame, h->frame_number) != 0) return -1;
    int64_t indexed_frame = 0;
    const int64_t offset = look_up_frame(h, frame, &indexed_frame);
    if (h->frame_number >= frame || h->frame_number < indexed_frame) {
        if (reader_skip(h, offset - reader_tell(h)) != offset) return -1;
        h->frame_number = indexed_frame - 1;
    }
    return 0;
}

int read_frame(Handle* h)
{
    if (paused_read_waits(h)) return SONIVO_MSG_NEED_MORE;
    FrameRecord& fr = h->fr;
    const int old_framesize = fr.framesize;
    const long old_phase = fr.half_phase;
    fr.previous_framesize = fr.framesize;
    if (h->p.half_speed) {
        // Frames before a seek target are not repeated: a seek costs the
        // same at any factor.
        if (fr.half_phase > 0 && h->frame_number >= h->first_frame) return repeat_previous_frame(h);
        fr.half_phase = h->p.half_speed - 1;
    }

    ReadState st = resume_paused_read(h);
    Step step = Step::read_again;
    int64_t header_position = 0;
    for (;;) {
        if (step == Step::read_again) {
            reader_forget(h);
            int r = reader_header_read(h, &st.word);
            if (r <= 0) {
                if (r == SONIVO_MSG_NEED_MORE) st.wanted = 4;
                step = fail_with(st, r);
                break;
            }
        }
        // The header-change level against the previous frame.
        fr.header_change = 2;
        if (fr.previous_header != 0) {
            if (st.word == fr.previous_header)
                fr.header_change = 0;
            else if (headers_compatible(st.word, fr.previous_header))
                fr.header_change = 1;
        }
        if (st.paused != no_search) {
            // The word just read is the next one of the search that paused.
            step = resume_search(h, st);
            if (step == Step::fail) break;
            if (step == Step::resynced) continue;
        } else if (fr.first_header == 0 && !header_valid(st.word)) {
            step = skip_junk(h, st);
            if (step == Step::fail) break;
            if (step == Step::read_again) continue;
        }
        bool good = false;
        if (header_valid(st.word)) {
            const int64_t header_start = reader_tell(h) - 4;
            int r = decode_header(h, st.word, &st.guesses);
            if (r < 0) {
                step = pause_at(st, header_start, no_search, r);
                break;
            }
            good = r == 1;
        }
        if (!good) {
            step = handle_bad_header(h, st);
            if (step == Step::fail) break;
            continue;  // read_again or resynced (with the found word)
        }
        if (fr.first_header == 0 && seekable_or_buffered(h)) {
            step = look_ahead(h, st);
            if (step == Step::fail) break;
            if (step == Step::read_again) continue;
        }

        header_position = reader_tell(h) - 4;
        unsigned char* body = fr.frame_buffers[fr.buffer_toggle] + frame_lookback;
        int r = reader_frame_body(h, body, fr.framesize);
        if (r < 0) {
            st.wanted = 4 + int64_t(fr.framesize);
            step = pause_at(st, header_position, no_search, r);
            break;
        }
        fr.previous_body = fr.current_body;
        fr.current_body = body;
        fr.buffer_toggle ^= 1;

        if (fr.first_header == 0) fr.first_header = st.word;
        if (h->frame_number < 0) {
            h->audio_start = header_position;
            const bool vbri = is_vbri_frame(h);
            if (vbri || is_info_frame(h)) {
                if (vbri)
                    vbri_frame_read(info_stream(h), {fr.current_body, size_t(fr.framesize)});
                else
                    info_frame_read(info_stream(h), fr.current_body);
                swap_body_buffers(fr);
                reader_forget(h);
                fr.previous_header = 0;
                step = Step::read_again;
                continue;
            }
        }
        if (h->frame_number < 0) itunes_gapless_apply(info_stream(h), h->tags.extras);
        account_accepted_frame(h, st.word, header_position);
        return 1;
    }

    // Failure exit: the stream ended, needs more input or failed. The frame
    // record may now hold fields of the header that failed, so no earlier
    // frame stays ready to be decoded from it.
    h->to_decode = 0;
    h->to_ignore = 0;
    // Short of fed input: the next call goes on where this one stopped,
    // with the same counts, rather than searching again from the start.
    if (st.result == SONIVO_MSG_NEED_MORE && feeding(h)) keep_paused_read(h, st);
    // A read function that would block: the reader went back to where this
    // frame read started; the caller calls again to read it whole.
    if (h->rd.blocked) {
        h->rd.blocked = false;
        h->err = 0;
        st.result = SONIVO_MSG_NEED_MORE;
    }
    reader_forget(h);
    h->silent_resync = 0;
    // The end of the stream and a wait for input are no errors.
    if (h->err == 0 && st.result < 0 && st.result != SONIVO_MSG_NEED_MORE) h->err = SONIVO_ERR_READ;
    fr.framesize = old_framesize;
    fr.half_phase = old_phase;
    return st.result;
}

}  // namespace sonivo

extern "C" {

int sonivo_frame_details(sonivo_handle* h, struct sonivo_frame_info* info)
{
    if (!h) return SONIVO_FAILURE;
    if (!info) {
        return fail(h->err, SONIVO_ERR_NULL_STORAGE);
    }
    const FrameRecord& fr = h->fr;
    info->version = fr.version_25 ? 2 : (fr.version_lsf ? 1 : 0);
    info->layer = fr.layer;
    info->rate = fr.layer ? frame_rate(fr.rate_index) : 0;
    info->mode = fr.mode;
    info->mode_ext = fr.mode_ext;
    info->framesize = fr.framesize + 4;
    info->flags = (fr.crc_present ? SONIVO_FRAME_CRC : 0) | (fr.copyright ? SONIVO_FRAME_COPYRIGHT : 0) |
                  (fr.extension ? SONIVO_FRAME_PRIVATE : 0) | (fr.original ? SONIVO_FRAME_ORIGINAL : 0);
    info->emphasis = fr.emphasis;
    info->bitrate = fr.layer ? frame_bitrate(fr) : 0;
    info->abr_rate = h->abr_rate;
    info->vbr_kind = h->vbr_kind;
    return SONIVO_SUCCESS;
}

int sonivo_raw_frame(sonivo_handle* h, unsigned long* header, unsigned char** body, size_t* bytes)
{
    if (!h || !h->to_decode) return SONIVO_FAILURE;
    if (header) *header = h->fr.previous_header;
    if (body) *body = h->fr.current_body;
    if (bytes) *bytes = size_t(h->fr.framesize);
    return SONIVO_SUCCESS;
}

int sonivo_samples_per_frame(sonivo_handle* h) { return h ? samples_per_frame(h->fr) : SONIVO_FAILURE; }

}  // extern "C"
