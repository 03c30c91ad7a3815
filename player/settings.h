// The player's settings record, filled once from the command line, and the few
// process-wide values that go with it.
#pragma once

#include <sonivo/sonivo.h>

#include <cstdio>
#include <string>

namespace player {

// Where decoded audio goes.
enum output_mode_value {
    OUTPUT_TEST = 0,
    OUTPUT_AUDIO = 1,
    OUTPUT_FILE = 2,
    OUTPUT_WAV = 4,
    OUTPUT_AU = 5,
    OUTPUT_CDR = 6,
    OUTPUT_AUDIO_AND_FILE = 7
};

// Bits of player_settings::app_flags.
enum app_flag_bits {
    APP_IGNORE_MIME = 1,
    APP_LYRICS = 2,
    APP_CONTINUE = 4
};

// The output modules tried by default: ALSA first when the build has it.
#ifdef SONIVO_WITH_ALSA
inline constexpr const char* default_output_modules = "alsa,oss";
#else
inline constexpr const char* default_output_modules = "oss";
#endif

// Text settings are empty when unset ("none").
struct player_settings {
    int aggressive = 0;
    int shuffle = 0;
    int remote = 0;
    int remote_err = 0;
    int output_mode = OUTPUT_AUDIO;
    int quiet = 0;
    int title = 0;
    long buffer = 0;
    int verbose = 0;
    std::string output_modules = default_output_modules;
    std::string audio_device;
    int output_ports = 0;
    int control = 0;
    std::string ctrlusr1 = "s";
    std::string ctrlusr2 = "f";
    int check = 0;
    int reopen = 0;
    int test_cpu = 0;
    long realtime = 0;
    std::string output_file;
    long listentry = 0;
    std::string list;
    int long_tag = 0;
    int list_cpu = 0;
    std::string cpu;
    std::string fifo;
    std::string ipc_server;      // --input-ipc-server: the JSON control socket's path
    int idle = 0;                // --idle: keep running with nothing to play
    int mpris = -1;              // --mpris 1, --no-mpris 0, else when playing to a sound device
    long timeout = 30;           // network streams; seconds, <= 0 waits forever
    bool timeout_given = false;  // --timeout was given: local input waits as long
    long loop = 1;
    int delay = 0;
    int index = 0;
    long down_sample = 0;
    long rva = 0;
    long halfspeed = 0;
    long doublespeed = 0;
    long skip = 0;
    long frames = -1;
    long scale = 32768;
    long flags = 0;
    long rate = 0;
    int icy_meta = 1;
    long resync_limit = 0;
    int smooth = 0;
    double pitch = 0.0;
    int app_flags = 0;
    std::string proxy;
    int keep_open = 0;
    int utf8 = 0;
    long index_size = 0;
    std::string encoding;
    double preload = 1.0;
    long preframes = 0;
    long gain = -1;
    std::string streamdump;
    long icy_interval = 0;
    long reconnect = 10;      // attempts for a dropped network stream, 0: none
    std::string icy_charset;  // of ICY texts that are not UTF-8; empty: the built-in rule
};

// The one settings record of the process.
extern player_settings settings;

// Process-wide values beside the record.
struct player_globals {
    std::string auth;                    // HTTP authentication string
    std::string equalizer_file;          // file named by -E
    int cpu_3dnow = 0;                   // 1 force the 3DNow! decoder, 2 force the plain i586 one
    int raw_output_fd = 1;               // where raw output (-s, -O) is written
    std::FILE* message_stream = stdout;  // for the CONTINUE report
    std::string program_name = "sonivo";
    int utf8_terminal = 0;
};

extern player_globals globals;

// Puts the record and the globals back to their initial values.
void reset_settings();

// The invocation name after its last "/" (or "\"), or the whole word.
std::string derive_program_name(const char* argv0);

// Copies the decoder defaults of a fresh parameter set into the settings:
// down-sampling, RVA, repetition, skipping, scale, flags (plus the seek buffer),
// index size, resync limit and pre-frames.
void copy_decoder_defaults(sonivo_params* params);

// Sets globals.utf8_terminal from --utf8, the locale variables and the locale.
void detect_utf8();

}  // namespace player
