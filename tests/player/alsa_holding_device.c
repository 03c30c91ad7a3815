/* A test-only ALSA PCM plugin that behaves like a sound card's queue: of
 * what the program writes, the last `hold` frames stay queued "in the
 * device"; everything before them is played at once (appended to `file`).
 * A drain plays the queue too; a drop (snd_pcm_drop), a prepare and a close
 * without drain lose it, as a real device loses what it still holds. There
 * is no pacing, so tests run fast.
 *
 *   pcm_type.holding { lib "/path/libasound_module_pcm_holding.so" }
 *   pcm.held { type holding file "/tmp/x/held.raw" hold 22050 }
 *
 * Each open appends to the file; a file named in `log` gets one line per
 * drop that lost frames ("dropped N"). */
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

/* Implements two ALSA plugins for tests, a playback device and a mixer, each configured from its
   own ALSA definition. On the PCM side the transfer callback appends written frames to a queue in
   memory and moves all but the newest ones to the output file; drain empties the queue into the
   file, while stop, prepare and close discard it. The ioplug struct sits inside the state struct
   and its private_data points back to it, which is how each callback finds its state. The mixer
   follows the same pattern with two volume values, and its writes go to a log. */
typedef struct {
    snd_pcm_ioplug_t io;
    FILE* out;
    FILE* log;
    unsigned char* queue;
    size_t queued;   /* bytes */
    size_t capacity; /* bytes */
    long hold;       /* frames */
    snd_pcm_uframes_t hw;
} holding_t;

/* Relies on the format and channel count ALSA sets during configuration, so it is meaningful only
   after that. Stereo S16 gives 16 / 8 * 2 = 4. */
static size_t frame_bytes(const holding_t* h)
{
    return (size_t)(snd_pcm_format_physical_width(h->io.format) / 8) * h->io.channels;
}

/* Writes the oldest bytes and closes the gap. bytes must not exceed queued, or the unsigned
   subtraction wraps around. */
static void play_front(holding_t* h, size_t bytes)
{
    fwrite(h->queue, 1, bytes, h->out);
    /* Flushed at once, so a test can read what was played while the device is still open. */
    fflush(h->out);
    memmove(h->queue, h->queue + bytes, h->queued - bytes);
    h->queued -= bytes;
}

/* Safe to call on an empty queue: nothing is logged, and frame_bytes is not used as a divisor
   before the device is configured. */
static void lose_queue(holding_t* h)
{
    if (h->queued && h->log) {
        fprintf(h->log, "dropped %zu\n", h->queued / frame_bytes(h));
        fflush(h->log);
    }
    h->queued = 0;
}

static snd_pcm_sframes_t holding_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                          snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    holding_t* h = io->private_data;
    const size_t fb = frame_bytes(h);
    const size_t bytes = size * fb;
    /* Room is made for the whole write before anything is played, so the queue briefly holds more
       than hold frames. Doubling the needed size keeps reallocations rare. */
    if (h->queued + bytes > h->capacity) {
        size_t wanted = (h->queued + bytes) * 2;
        /* Kept in a separate pointer, because a failed realloc leaves the old queue valid and
           still owned by h. */
        unsigned char* grown = realloc(h->queue, wanted);
        if (!grown) return -ENOMEM;
        h->queue = grown;
        h->capacity = wanted;
    }
    /* ALSA gives first and step in bits. Access is interleaved, so the first channel's area leads
       to whole frames: for stereo S16 the step is 32, and offset 100 lies 400 bytes in. */
    const unsigned char* src = (const unsigned char*)areas[0].addr + (areas[0].first + areas[0].step * offset) / 8;
    memcpy(h->queue + h->queued, src, bytes);
    h->queued += bytes;
    /* With hold 22050 and 4-byte frames, 88200 bytes stay. If 100000 are queued, the oldest 11800
       are played. */
    const size_t held = (size_t)h->hold * fb;
    if (h->queued > held) play_front(h, h->queued - held);
    /* Counts frames accepted, not frames played, so the program sees no delay from the held part. */
    h->hw += size;
    return (snd_pcm_sframes_t)size;
}

/* Everything handed over has left ALSA's ring at once. The position is
 * not wrapped at the buffer size (BOUNDARY_WA), so a write of one whole
 * buffer still counts as progress. */
static snd_pcm_sframes_t holding_pointer(snd_pcm_ioplug_t* io)
{
    holding_t* h = io->private_data;
    return (snd_pcm_sframes_t)h->hw;
}

/* Nothing to start, as the data moves entirely within the transfer callback. */
static int holding_start(snd_pcm_ioplug_t* io)
{
    (void)io;
    return 0;
}

static int holding_stop(snd_pcm_ioplug_t* io)
{
    lose_queue(io->private_data);
    return 0;
}

static int holding_prepare(snd_pcm_ioplug_t* io)
{
    holding_t* h = io->private_data;
    lose_queue(h);
    /* The position restarts with each prepare, in step with the emptied queue. */
    h->hw = 0;
    return 0;
}

static int holding_drain(snd_pcm_ioplug_t* io)
{
    holding_t* h = io->private_data;
    /* Leaves the queue empty, so a stop or close that follows has nothing to report as dropped. */
    if (h->queued) play_front(h, h->queued);
    return 0;
}

static int holding_close(snd_pcm_ioplug_t* io)
{
    holding_t* h = io->private_data;
    /* Has to come before the log is closed, since it may still write a line there. */
    lose_queue(h);
    fclose(h->out);
    if (h->log) fclose(h->log);
    /* The descriptor is read through io, which is part of h, so it is closed before h is freed. */
    close(io->poll_fd);
    free(h->queue);
    free(h);
    return 0;
}

static const snd_pcm_ioplug_callback_t holding_callbacks = {
    .start = holding_start,
    .stop = holding_stop,
    .pointer = holding_pointer,
    .transfer = holding_transfer,
    .close = holding_close,
    .prepare = holding_prepare,
    .drain = holding_drain,
};

static int set_constraints(snd_pcm_ioplug_t* io)
{
    /* Interleaved read/write access only; holding_transfer copies from the first area alone and
       depends on this. */
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    /* All of these have a physical width in whole bytes, which the division in frame_bytes needs.
       The packed 24-bit formats take 3 bytes per sample. */
    static const unsigned int formats[] = {
        SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_U16_LE,  SND_PCM_FORMAT_U8,       SND_PCM_FORMAT_S8,
        SND_PCM_FORMAT_MU_LAW, SND_PCM_FORMAT_A_LAW,   SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE,
        SND_PCM_FORMAT_U32_LE, SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_U24_3LE,
    };
    int r;
    if ((r = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0) return r;
    if ((r = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, sizeof formats / sizeof formats[0], formats)) <
        0)
        return r;
    if ((r = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0) return r;
    if ((r = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 4000, 192000)) < 0) return r;
    if ((r = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 4096, 4 * 1024 * 1024)) < 0) return r;
    if ((r = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 1024, 1024 * 1024)) < 0) return r;
    return snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
}

SND_PCM_PLUGIN_DEFINE_FUNC(holding)
{
    (void)root;
    const char* file = NULL;
    const char* log = NULL;
    /* Used when the definition gives no hold: half a second at 44100 Hz. */
    long hold = 22050;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        /* A known name whose value has the wrong type fails the second test and ends in the error
           below, like an unknown name. */
        if (!strcmp(id, "file") && snd_config_get_string(n, &file) >= 0) continue;
        if (!strcmp(id, "log") && snd_config_get_string(n, &log) >= 0) continue;
        if (!strcmp(id, "hold") && snd_config_get_integer(n, &hold) >= 0) continue;
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    /* The output file is required, and capture streams are refused. */
    if (!file || stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
    /* Zeroed memory gives a null queue with capacity 0, so the first transfer allocates it through
       realloc. */
    holding_t* h = calloc(1, sizeof *h);
    if (!h) return -ENOMEM;
    h->hold = hold;
    h->out = fopen(file, "ab");
    /* The log is optional: if it is not named or cannot be opened, the pointer is null and drops
       go unrecorded. */
    h->log = log ? fopen(log, "a") : NULL;
    if (!h->out) {
        if (h->log) fclose(h->log);
        free(h);
        return -errno;
    }
    h->io.version = SND_PCM_IOPLUG_VERSION;
    h->io.name = "holding test device";
    /* An eventfd with a zero counter polls as writable at once, so a program waiting for POLLOUT
       never waits for the device. */
    h->io.poll_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    h->io.poll_events = POLLOUT;
    h->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    h->io.mmap_rw = 0;
    h->io.callback = &holding_callbacks;
    h->io.private_data = h;
    int r = snd_pcm_ioplug_create(&h->io, name, stream, mode);
    if (r < 0) {
        fclose(h->out);
        free(h);
        return r;
    }
    if ((r = set_constraints(&h->io)) < 0) {
        /* Deleting the created plugin closes it, which runs holding_close and frees h; nothing may
           be released again here. */
        snd_pcm_ioplug_delete(&h->io);
        return r;
    }
    *pcmp = h->io.pcm;
    return 0;
}

/* Exports the symbol by which ALSA finds the open function after loading the library. */
SND_PCM_PLUGIN_SYMBOL(holding);

/* A mixer for the holding device: one stereo "PCM Playback Volume" of range
 * 0..`max`, starting at `max`; every change is logged as "volume L R".
 *
 *   ctl_type.holding { lib "/path/libasound_module_pcm_holding.so" }
 *   ctl.held { type holding log "/tmp/x/mixer.log" max 255 }
 */
typedef struct {
    snd_ctl_ext_t ext;
    FILE* log;
    long max;
    /* Left, then right, in the order the log prints them. */
    long volume[2];
} holding_mixer_t;

static const char volume_name[] = "PCM Playback Volume";

static int mixer_elem_count(snd_ctl_ext_t* ext)
{
    (void)ext;
    return 1;
}

static int mixer_elem_list(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id)
{
    (void)ext;
    /* There is a single element, so offset 0 is the only valid one. */
    if (offset != 0) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, volume_name);
    return 0;
}

static snd_ctl_ext_key_t mixer_find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id)
{
    (void)ext;
    /* A lookup may come by number or by name. Key 0 stands for the one element, which is why the
       other callbacks ignore their key. */
    if (snd_ctl_elem_id_get_numid(id) == 1 || !strcmp(snd_ctl_elem_id_get_name(id), volume_name)) return 0;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

/* Two values per element make the control stereo; mixer_read_integer and mixer_write_integer rely
   on that count. */
static int mixer_get_attribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned int* acc,
                               unsigned int* count)
{
    (void)ext;
    (void)key;
    *type = SND_CTL_ELEM_TYPE_INTEGER;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = 2;
    return 0;
}

static int mixer_get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax, long* istep)
{
    (void)key;
    holding_mixer_t* m = ext->private_data;
    *imin = 0;
    *imax = m->max;
    *istep = 0;
    return 0;
}

static int mixer_read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    (void)key;
    holding_mixer_t* m = ext->private_data;
    value[0] = m->volume[0];
    value[1] = m->volume[1];
    return 0;
}

static int mixer_write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    (void)key;
    holding_mixer_t* m = ext->private_data;
    /* Returning 0 tells ALSA that nothing changed, and 1 that something did. Writing the current
       values again therefore adds no log line. */
    if (value[0] == m->volume[0] && value[1] == m->volume[1]) return 0;
    m->volume[0] = value[0];
    m->volume[1] = value[1];
    if (m->log) {
        fprintf(m->log, "volume %ld %ld\n", value[0], value[1]);
        fflush(m->log);
    }
    return 1;
}

/* No events are ever produced, so a reader is told to try again later. */
static int mixer_read_event(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* event_mask)
{
    (void)ext;
    (void)id;
    (void)event_mask;
    return -EAGAIN;
}

static void mixer_close(snd_ctl_ext_t* ext)
{
    holding_mixer_t* m = ext->private_data;
    if (m->log) fclose(m->log);
    close(ext->poll_fd);
    free(m);
}

static const snd_ctl_ext_callback_t mixer_callbacks = {
    .close = mixer_close,
    .elem_count = mixer_elem_count,
    .elem_list = mixer_elem_list,
    .find_elem = mixer_find_elem,
    .get_attribute = mixer_get_attribute,
    .get_integer_info = mixer_get_integer_info,
    .read_integer = mixer_read_integer,
    .write_integer = mixer_write_integer,
    .read_event = mixer_read_event,
};

SND_CTL_PLUGIN_DEFINE_FUNC(holding)
{
    (void)root;
    const char* log = NULL;
    long max = 255;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        if (!strcmp(id, "log") && snd_config_get_string(n, &log) >= 0) continue;
        if (!strcmp(id, "max") && snd_config_get_integer(n, &max) >= 0) continue;
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    holding_mixer_t* m = calloc(1, sizeof *m);
    if (!m) return -ENOMEM;
    m->max = max;
    /* Set without a log line; the log records later changes only. */
    m->volume[0] = m->volume[1] = max;
    m->log = log ? fopen(log, "a") : NULL;
    m->ext.version = SND_CTL_EXT_VERSION;
    m->ext.card_idx = 0;
    /* These go into fixed-size arrays of the ALSA struct, so a longer text has to be checked
       against the array's size. */
    strcpy(m->ext.id, "holding");
    strcpy(m->ext.driver, "holding");
    strcpy(m->ext.name, "holding test mixer");
    strcpy(m->ext.longname, "holding test mixer");
    strcpy(m->ext.mixername, "holding");
    /* The counter stays at zero, so the descriptor never becomes readable, in keeping with
       mixer_read_event having nothing to deliver. */
    m->ext.poll_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m->ext.callback = &mixer_callbacks;
    m->ext.private_data = m;
    int r = snd_ctl_ext_create(&m->ext, name, mode);
    /* No control exists yet to run mixer_close, so the same resources are released by hand. */
    if (r < 0) {
        if (m->log) fclose(m->log);
        close(m->ext.poll_fd);
        free(m);
        return r;
    }
    *handlep = m->ext.handle;
    return 0;
}

SND_CTL_PLUGIN_SYMBOL(holding);
