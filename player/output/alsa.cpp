// ALSA output: opens the PCM named by the device (default "default"), sets
// interleaved access with the handle's format, answers format queries from
// the hardware parameter space, writes with underrun recovery, drops on
// flush and drains on close and before a pause between tracks. A gain (-g)
// sets the PCM (else Master) playback volume of the PCM's mixer; output
// ports have no meaning here. The PCM lives in module_data.
#include "alsa.h"

#include "audio.h"
#include "messages.h"
#include "lazy_library.h"

#include <sonivo/sonivo.h>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

namespace player {

namespace {

// The ALSA functions the module calls, looked up when it is first opened,
// so that a run without ALSA output does not load the library.
// clang-format off
#define SONIVO_ALSA_FUNCTIONS(F)                 \
    F(snd_config_update_free_global)             \
    F(snd_lib_error_set_handler)                 \
    F(snd_mixer_attach)                          \
    F(snd_mixer_close)                           \
    F(snd_mixer_find_selem)                      \
    F(snd_mixer_load)                            \
    F(snd_mixer_open)                            \
    F(snd_mixer_selem_get_playback_volume_range) \
    F(snd_mixer_selem_has_playback_volume)       \
    F(snd_mixer_selem_id_set_index)              \
    F(snd_mixer_selem_id_set_name)               \
    F(snd_mixer_selem_id_sizeof)                 \
    F(snd_mixer_selem_register)                  \
    F(snd_mixer_selem_set_playback_volume_all)   \
    F(snd_pcm_close)                             \
    F(snd_pcm_drain)                             \
    F(snd_pcm_drop)                              \
    F(snd_pcm_frames_to_bytes)                   \
    F(snd_pcm_hw_params)                         \
    F(snd_pcm_hw_params_any)                     \
    F(snd_pcm_hw_params_copy)                    \
    F(snd_pcm_hw_params_set_access)              \
    F(snd_pcm_hw_params_set_buffer_time_near)    \
    F(snd_pcm_hw_params_set_channels)            \
    F(snd_pcm_hw_params_set_format)              \
    F(snd_pcm_hw_params_set_rate_near)           \
    F(snd_pcm_hw_params_sizeof)                  \
    F(snd_pcm_info)                              \
    F(snd_pcm_info_get_card)                     \
    F(snd_pcm_info_sizeof)                       \
    F(snd_pcm_open)                              \
    F(snd_pcm_prepare)                           \
    F(snd_pcm_recover)                           \
    F(snd_pcm_state)                             \
    F(snd_pcm_writei)                            \
    F(snd_strerror)
// clang-format on

struct alsa_functions {
#define SONIVO_DECLARE(name) decltype(&::name) name = nullptr;
    SONIVO_ALSA_FUNCTIONS(SONIVO_DECLARE)
#undef SONIVO_DECLARE
};

lazy_library libasound{SONIVO_ALSA_SONAME};
alsa_functions asound;

bool load_alsa()
{
    if (!libasound.open()) return false;
    static const bool resolved = [] {
        bool all = true;
#define SONIVO_RESOLVE(name) all = all && libasound.resolve(#name, asound.name);
        SONIVO_ALSA_FUNCTIONS(SONIVO_RESOLVE)
#undef SONIVO_RESOLVE
        return all;
    }();
    return resolved;
}

// The library's snd_*_alloca macros call the linked functions; this one
// takes the size from the looked-up table instead.
#define SONIVO_ALSA_ALLOCA(pointer, type)                                 \
    do {                                                                  \
        pointer = static_cast<type##_t*>(alloca(asound.type##_sizeof())); \
        std::memset(pointer, 0, asound.type##_sizeof());                  \
    } while (0)

constexpr bool little_endian = std::endian::native == std::endian::little;

struct alsa_format {
    int encoding;
    snd_pcm_format_t format;
};

// Samples come in host byte order; 24-bit ones are packed in 3 bytes.
constexpr alsa_format format_table[] = {
    {SONIVO_ENC_SIGNED_16, SND_PCM_FORMAT_S16},
    {SONIVO_ENC_UNSIGNED_16, SND_PCM_FORMAT_U16},
    {SONIVO_ENC_UNSIGNED_8, SND_PCM_FORMAT_U8},
    {SONIVO_ENC_SIGNED_8, SND_PCM_FORMAT_S8},
    {SONIVO_ENC_ULAW_8, SND_PCM_FORMAT_MU_LAW},
    {SONIVO_ENC_ALAW_8, SND_PCM_FORMAT_A_LAW},
    {SONIVO_ENC_FLOAT_32, SND_PCM_FORMAT_FLOAT},
    {SONIVO_ENC_SIGNED_32, SND_PCM_FORMAT_S32},
    {SONIVO_ENC_UNSIGNED_32, SND_PCM_FORMAT_U32},
    {SONIVO_ENC_SIGNED_24, little_endian ? SND_PCM_FORMAT_S24_3LE : SND_PCM_FORMAT_S24_3BE},
    {SONIVO_ENC_UNSIGNED_24, little_endian ? SND_PCM_FORMAT_U24_3LE : SND_PCM_FORMAT_U24_3BE},
};

constexpr const char* default_pcm = "default";
// Latency asked of the device: half a second of buffer.
constexpr unsigned buffer_time_us = 500000;

snd_pcm_t* pcm_of(audio_output_t* ao) { return static_cast<snd_pcm_t*>(ao->module_data); }

bool quiet(const audio_output_t* ao) { return ao->quiet_open_errors & 1; }

snd_pcm_format_t alsa_format_of(int encoding)
{
    for (const auto& f : format_table)
        if (f.encoding == encoding) return f.format;
    return SND_PCM_FORMAT_UNKNOWN;
}

// The library's own diagnostics would bypass the open-error quieting; the
// module reports failures itself.
void silent_error_handler(const char*, int, const char*, int, const char*, ...) {}

// Sets access, format, channels and rate; the rate the device chose is kept.
int set_hardware_parameters(audio_output_t* ao, snd_pcm_t* pcm)
{
    snd_pcm_hw_params_t* hw = nullptr;
    SONIVO_ALSA_ALLOCA(hw, snd_pcm_hw_params);
    const snd_pcm_format_t format = alsa_format_of(ao->encoding);
    if (format == SND_PCM_FORMAT_UNKNOWN) return -EINVAL;
    unsigned rate = unsigned(ao->rate);
    unsigned buffer_time = buffer_time_us;
    int r = 0;
    if ((r = asound.snd_pcm_hw_params_any(pcm, hw)) < 0) return r;
    if ((r = asound.snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) return r;
    if ((r = asound.snd_pcm_hw_params_set_format(pcm, hw, format)) < 0) return r;
    if ((r = asound.snd_pcm_hw_params_set_channels(pcm, hw, unsigned(ao->channels))) < 0) return r;
    if ((r = asound.snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) < 0) return r;
    asound.snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_time, nullptr);
    if ((r = asound.snd_pcm_hw_params(pcm, hw)) < 0) return r;
    ao->rate = long(rate);
    return 0;
}

// The mixer elements a gain sets, in the order they are tried.
constexpr const char* gain_elements[] = {"PCM", "Master"};
// The highest gain: full volume, as on an OSS mixer.
constexpr long max_gain = 100;

// The control device of a PCM's mixer: its card's, or for a PCM without
// card (a plugin) the control device of the same name, as "default" has.
std::string mixer_name_of(snd_pcm_t* pcm, const char* pcm_name)
{
    snd_pcm_info_t* info = nullptr;
    SONIVO_ALSA_ALLOCA(info, snd_pcm_info);
    if (asound.snd_pcm_info(pcm, info) == 0 && asound.snd_pcm_info_get_card(info) >= 0)
        return "hw:" + std::to_string(asound.snd_pcm_info_get_card(info));
    return pcm_name;
}

snd_mixer_t* open_mixer(const std::string& name)
{
    snd_mixer_t* mixer = nullptr;
    if (asound.snd_mixer_open(&mixer, 0) < 0) return nullptr;
    if (asound.snd_mixer_attach(mixer, name.c_str()) < 0 ||
        asound.snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 || asound.snd_mixer_load(mixer) < 0) {
        asound.snd_mixer_close(mixer);
        return nullptr;
    }
    return mixer;
}

snd_mixer_elem_t* gain_element(snd_mixer_t* mixer)
{
    snd_mixer_selem_id_t* id = nullptr;
    SONIVO_ALSA_ALLOCA(id, snd_mixer_selem_id);
    for (const char* name : gain_elements) {
        asound.snd_mixer_selem_id_set_name(id, name);
        asound.snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_elem_t* elem = asound.snd_mixer_find_selem(mixer, id);
        if (elem && asound.snd_mixer_selem_has_playback_volume(elem)) return elem;
    }
    return nullptr;
}

// Sets the gain, 0 to 100 % of the element's range, on every channel. It
// never fails the open: without a mixer the user is told the gain is left alone.
void set_gain(audio_output_t* ao, snd_pcm_t* pcm, const char* pcm_name)
{
    const std::string mixer_name = mixer_name_of(pcm, pcm_name);
    snd_mixer_t* mixer = open_mixer(mixer_name);
    if (!mixer) {
        PLAYER_WARNING("audio/gain: ALSA PCM %s has no mixer (%s): the gain is left alone.\n", pcm_name,
                       mixer_name.c_str());
        return;
    }
    snd_mixer_elem_t* elem = gain_element(mixer);
    long low = 0, high = 0;
    if (!elem || asound.snd_mixer_selem_get_playback_volume_range(elem, &low, &high) < 0) {
        PLAYER_WARNING("audio/gain: the mixer %s has no PCM or Master volume: the gain is left alone.\n",
                       mixer_name.c_str());
    } else {
        const long gain = std::min(ao->gain, max_gain);
        asound.snd_mixer_selem_set_playback_volume_all(elem, low + (high - low) * gain / max_gain);
    }
    asound.snd_mixer_close(mixer);
}

// The gain and the ports are seen to once, at the first open that may speak.
bool mixer_done = false;

void apply_mixer_options(audio_output_t* ao, snd_pcm_t* pcm, const char* pcm_name)
{
    if (mixer_done || quiet(ao)) return;
    mixer_done = true;
    if (ao->gain >= 0) set_gain(ao, pcm, pcm_name);
    if (ao->ports)
        PLAYER_WARNING(
            "The output port options (headphones, speaker, line out) have no effect on ALSA: choose "
            "the connector with the sound system's mixer.\n");
}

bool format_is_set(const audio_output_t* ao) { return ao->rate != -1 && ao->channels != -1 && ao->encoding != -1; }

int open_alsa(audio_output_t* ao)
{
    if (!load_alsa()) {
        if (!quiet(ao))
            PLAYER_ERROR("ALSA output needs the ALSA library, which could not be loaded (%s)!\n",
                         libasound.failure().c_str());
        return -1;
    }
    asound.snd_lib_error_set_handler(silent_error_handler);
    const char* name = ao->device.empty() ? default_pcm : ao->device.c_str();
    snd_pcm_t* pcm = nullptr;
    int r = asound.snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, 0);
    if (r < 0) {
        if (!quiet(ao)) PLAYER_ERROR("Can't open ALSA PCM %s (%s)!\n", name, asound.snd_strerror(r));
        return -1;
    }
    if (format_is_set(ao) && (r = set_hardware_parameters(ao, pcm)) < 0) {
        if (!quiet(ao))
            PLAYER_ERROR("Can't set up ALSA PCM %s for %liHz/%ich/%s (%s)!\n", name, ao->rate, ao->channels,
                         encoding_short_name(ao->encoding), asound.snd_strerror(r));
        asound.snd_pcm_close(pcm);
        return -1;
    }
    ao->module_data = pcm;
    apply_mixer_options(ao, pcm, name);
    return 0;
}

// The device's rate counts when it lies within 3 % of the one asked for.
bool rate_close_enough(long requested, long reported)
{
    return requested * 97 < reported * 100 && reported * 100 < requested * 103;
}

int query_alsa(audio_output_t* ao)
{
    snd_pcm_t* pcm = pcm_of(ao);
    if (!pcm) return 0;
    snd_pcm_hw_params_t* space = nullptr;
    snd_pcm_hw_params_t* trial = nullptr;
    SONIVO_ALSA_ALLOCA(space, snd_pcm_hw_params);
    SONIVO_ALSA_ALLOCA(trial, snd_pcm_hw_params);
    if (asound.snd_pcm_hw_params_any(pcm, space) < 0) return 0;
    if (asound.snd_pcm_hw_params_set_access(pcm, space, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return 0;
    if (ao->channels != -1 && asound.snd_pcm_hw_params_set_channels(pcm, space, unsigned(ao->channels)) < 0) return 0;
    const long requested = ao->rate;
    int possible = 0;
    for (const auto& f : format_table) {
        asound.snd_pcm_hw_params_copy(trial, space);
        if (asound.snd_pcm_hw_params_set_format(pcm, trial, f.format) < 0) continue;
        if (requested != -1) {
            unsigned rate = unsigned(requested);
            if (asound.snd_pcm_hw_params_set_rate_near(pcm, trial, &rate, nullptr) < 0) continue;
            ao->rate = long(rate);
            if (!rate_close_enough(requested, long(rate))) continue;
        }
        possible |= f.encoding;
    }
    return possible;
}

// Writes whole frames; an underrun or a suspend is recovered and the write
// tried again. Returns the bytes taken or a negative value with errno set.
ssize_t write_alsa(audio_output_t* ao, unsigned char* bytes, size_t count)
{
    snd_pcm_t* pcm = pcm_of(ao);
    const ssize_t frame_bytes = asound.snd_pcm_frames_to_bytes(pcm, 1);
    if (frame_bytes <= 0) {
        errno = EINVAL;
        return -1;
    }
    const snd_pcm_uframes_t frames = count / size_t(frame_bytes);
    for (;;) {
        snd_pcm_sframes_t r = asound.snd_pcm_writei(pcm, bytes, frames);
        if (r >= 0) return ssize_t(r) * frame_bytes;
        if (r == -EAGAIN) continue;
        if (asound.snd_pcm_recover(pcm, int(r), 1) < 0) {
            errno = int(-r);
            return -1;
        }
    }
}

void flush_alsa(audio_output_t* ao)
{
    snd_pcm_t* pcm = pcm_of(ao);
    if (!pcm) return;
    asound.snd_pcm_drop(pcm);
    asound.snd_pcm_prepare(pcm);
}

// Plays out what the PCM holds, then makes it ready for the next write.
void drain_alsa(audio_output_t* ao)
{
    snd_pcm_t* pcm = pcm_of(ao);
    if (!pcm || asound.snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING) return;
    asound.snd_pcm_drain(pcm);
    asound.snd_pcm_prepare(pcm);
}

int close_alsa(audio_output_t* ao)
{
    snd_pcm_t* pcm = pcm_of(ao);
    ao->module_data = nullptr;
    if (!pcm) return 0;
    if (asound.snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING) asound.snd_pcm_drain(pcm);
    return asound.snd_pcm_close(pcm) < 0 ? -1 : 0;
}

// The library keeps its parsed configuration until told to let go.
void release_alsa(audio_output_t*)
{
    if (libasound.is_open()) asound.snd_config_update_free_global();
}

}  // namespace

// Open, query formats, write, flush, drain, close, release.
const output_operations alsa_operations = {open_alsa,  query_alsa, write_alsa,  flush_alsa,
                                           drain_alsa, close_alsa, release_alsa};

}  // namespace player
