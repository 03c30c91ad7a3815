// OSS output: opens the device write-only, resets it, requests sample
// format, stereo and rate, sets the mixer gain, probes formats and writes.
#include "oss.h"

#include "audio.h"
#include "messages.h"

#include <sonivo/sonivo.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

namespace player {

namespace {

constexpr const char* default_devices[] = {"/dev/dsp", "/dev/sound/dsp"};

// Encodings the module can ask for, in the order the format probe tries them.
struct oss_format {
    int encoding;
    int afmt;
};

constexpr oss_format probe_order[] = {
    {SONIVO_ENC_ULAW_8, AFMT_MU_LAW}, {SONIVO_ENC_SIGNED_16, AFMT_S16_LE},   {SONIVO_ENC_UNSIGNED_8, AFMT_U8},
    {SONIVO_ENC_SIGNED_8, AFMT_S8},   {SONIVO_ENC_UNSIGNED_16, AFMT_U16_LE}, {SONIVO_ENC_ALAW_8, AFMT_A_LAW},
};

// Every encoding the module does not name is played as signed 16 bit.
int afmt_of(int encoding)
{
    for (const auto& f : probe_order)
        if (f.encoding == encoding) return f.afmt;
    return AFMT_S16_LE;
}

bool quiet(const audio_output_t* ao) { return ao->quiet_open_errors & 1; }

// One request that must be answered with exactly the value asked for.
bool request_exact(int fd, unsigned long request, int value)
{
    int answer = value;
    return ioctl(fd, request, &answer) >= 0 && answer == value;
}

bool request_format(int fd, int encoding) { return request_exact(fd, SNDCTL_DSP_SETFMT, afmt_of(encoding)); }
bool request_stereo(int fd, int channels) { return request_exact(fd, SNDCTL_DSP_STEREO, channels - 1); }

// Asks for a rate; the device's answer (its own nearest rate) is stored.
bool request_rate(int fd, long& rate)
{
    int speed = int(rate);
    if (ioctl(fd, SNDCTL_DSP_SPEED, &speed) < 0) return false;
    rate = speed;
    return true;
}

int open_device(audio_output_t* ao)
{
    if (!ao->device.empty()) {
        int fd = ::open(ao->device.c_str(), O_WRONLY);
        if (fd < 0 && !quiet(ao)) PLAYER_ERROR("Can't open %s!\n", ao->device.c_str());
        return fd;
    }
    for (const char* path : default_devices) {
        ao->device = path;
        int fd = ::open(path, O_WRONLY);
        if (fd >= 0) return fd;
    }
    if (!quiet(ao)) PLAYER_ERROR("Can't open default sound device!\n");
    return -1;
}

// Mixer gain: PCM level if the device has one, else the main volume. Never
// fails the open.
void set_gain(audio_output_t* ao)
{
    int mask = 0;
    if (ioctl(ao->fd, SOUND_MIXER_READ_DEVMASK, &mask) < 0) {
        if (!quiet(ao)) PLAYER_ERROR("audio/gain: Can't get audio device features list.\n");
        return;
    }
    int level = int(ao->gain & 0xff) | int((ao->gain & 0xff) << 8);
    if (mask & SOUND_MASK_PCM)
        ioctl(ao->fd, SOUND_MIXER_WRITE_PCM, &level);
    else if (mask & SOUND_MASK_VOLUME)
        ioctl(ao->fd, SOUND_MIXER_WRITE_VOLUME, &level);
    else if (!quiet(ao))
        PLAYER_ERROR("audio/gain: setable Volume/PCM-Level not supported by your audio device: %#04x\n", mask);
}

bool apply_format(audio_output_t* ao)
{
    if (ao->encoding != -1 && !request_format(ao->fd, ao->encoding)) return false;
    if (ao->channels != -1 && !request_stereo(ao->fd, ao->channels)) return false;
    if (ao->rate != -1 && !request_rate(ao->fd, ao->rate)) return false;
    return true;
}

int open_oss(audio_output_t* ao)
{
    ao->fd = open_device(ao);
    if (ao->fd < 0) return -1;
    if (ioctl(ao->fd, SNDCTL_DSP_RESET, nullptr) < 0 && !quiet(ao)) PLAYER_ERROR("Can't reset audio!\n");
    if (!apply_format(ao)) {
        ::close(ao->fd);
        ao->fd = -1;
        return -1;
    }
    if (ao->gain >= 0) set_gain(ao);
    return ao->fd;
}

// The device's rate counts when it lies within 3 % of the one asked for.
bool rate_close_enough(long requested, long reported)
{
    return requested * 97 < reported * 100 && reported * 100 < requested * 103;
}

int query_oss(audio_output_t* ao)
{
    ioctl(ao->fd, SNDCTL_DSP_RESET, nullptr);
    const long requested = ao->rate;
    int possible = 0;
    for (const auto& f : probe_order) {
        ao->encoding = f.encoding;
        if (!request_exact(ao->fd, SNDCTL_DSP_SETFMT, f.afmt)) continue;
        if (ao->channels != -1 && !request_stereo(ao->fd, ao->channels)) continue;
        if (requested != -1) {
            long reported = requested;
            if (!request_rate(ao->fd, reported)) continue;
            ao->rate = reported;
            if (!rate_close_enough(requested, reported)) continue;
        }
        possible |= f.encoding;
    }
    return possible;
}

ssize_t write_oss(audio_output_t* ao, unsigned char* bytes, size_t count) { return ::write(ao->fd, bytes, count); }

void flush_oss(audio_output_t*) {}

// Waits until the device has played what it was given.
void drain_oss(audio_output_t* ao) { ioctl(ao->fd, SNDCTL_DSP_SYNC, nullptr); }

int close_oss(audio_output_t* ao)
{
    ::close(ao->fd);
    ao->fd = -1;
    return 0;
}

}  // namespace

// Open, query formats, write, flush, drain, close (nothing to release).
const output_operations oss_operations = {open_oss, query_oss, write_oss, flush_oss, drain_oss, close_oss};

}  // namespace player
