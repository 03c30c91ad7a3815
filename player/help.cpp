// The short and long help texts, the version text and the version banner.
#include "help.h"

#include "output/audio.h"
#include "output/legacy_module.h"
#include "player.h"
#include "settings.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>

namespace player {

namespace {

// The project version, set by the build.
constexpr const char* version_string = SONIVO_PROJECT_VERSION;

// First part of the short help. The text is cut into three pieces because one line between them
// needs a number filled in. These pieces go through print_lines, which writes them as they stand,
// so a percent sign here needs no doubling.
constexpr const char* usage_options[] = {
    "supported options [defaults in brackets]:\n",
    "   -v    increase verbosity level       -q    quiet (don't print title)\n",
    "   -t    testmode (no output)           -s    write to stdout\n",
    "   -w <filename> write Output as WAV file\n",
    "   -k n  skip first n frames [0]        -n n  decode only n frames [all]\n",
    "   -c    check range violations         -y    DISABLE resync on errors\n",
};

// Used as a printf format: %li takes settings.scale, so that setting has to stay a long, and a
// literal percent sign added to this line would have to be written twice.
constexpr const char* usage_scale_line = "   -b n  output buffer: n Kbytes [0]    -f n  change scalefactor [%li]\n";

// The rest of the short help, written straight after the scale line. Two options share a row and
// the columns are aligned with blanks by hand, so changing the length of a left-hand text means
// moving the right-hand one too.
constexpr const char* usage_options_tail[] = {
    "   -r n  set/force samplerate [auto]\n",
    "   -os,-ol,-oh  output to built-in speaker,line-out connector,headphones\n",
    "                                        -a d  set audio device\n",
    "   -2    downsample 1:2 (22 kHz)        -4    downsample 1:4 (11 kHz)\n",
    "   -d n  play every n'th frame only     -h n  play every frame n times\n",
    "   -0    decode channel 0 (left) only   -1    decode channel 1 (right) only\n",
    "   -m    mix both channels (mono)       -p p  use HTTP proxy p [$HTTP_PROXY]\n",
    "   -@ f  read filenames/URLs from f     -T get realtime priority\n",
    "   -z    shuffle play (with wildcards)  -Z    random play\n",
    "   -u a  HTTP authentication string     -E f  Equalizer, data from file\n",
    "   -C    enable control keys            --no-gapless  not skip junk/padding in mp3s\n",
    "   -?    this help                      --version  print name + version\n",
};

// First group of the long help. Where two string literals follow each other without a comma, as in
// the --fuzzy entry, they join into one element; a comma put between them would still print the
// same text. The last entry has no line end and relies on the line break that opens the heading of
// the next group, so an option added after it must first give it one.
constexpr const char* input_options[] = {
    "\ninput options\n\n",
    " -k <n> --skip <n>         skip n frames at beginning\n",
    "        --skip-id3v2       skip ID3v2 tags without parsing\n",
    " -n     --frames <n>       play only <n> frames of every stream\n",
    "        --fuzzy            Enable fuzzy seeks (guessing byte offsets or using approximate seek points from Xing "
    "TOC)\n",
    " -y     --no-resync        DISABLES resync on error (--resync is deprecated)\n",
    " -p <f> --proxy <f>        set WWW proxy\n",
    " -u     --auth             set auth values for HTTP access\n",
    "        --ignore-mime      ignore HTTP MIME types (content-type)\n",
    "        --no-seekbuffer    disable seek buffer\n",
    " -@ <f> --list <f>         play songs in playlist <f> (plain list, m3u, pls (shoutcast))\n",
    " -l <n> --listentry <n>    play nth title in playlist; show whole playlist for n < 0\n",
    "        --continue         playlist continuation mode (see man page)\n",
    "        --loop <n>         loop track(s) <n> times, < 0 means infinite loop (not with --random!)\n",
    "        --keep-open        (--remote mode only) keep loaded file open after reaching end\n",
    "        --timeout <n>      Timeout in seconds before declaring a stream dead [30] (if <= 0, wait forever)\n",
    "        --reconnect <n>    reconnect a dropped network stream up to <n> times [10]\n",
    "        --icy-charset <c>  character set of ICY titles that are not UTF-8\n",
    " -z     --shuffle          shuffle song-list before playing\n",
    " -Z     --random           full random play\n",
    "        --no-icy-meta      Do not accept ICY meta data\n",
    " -i     --index            index / scan through the track before playback\n",
    "        --index-size <n>   change size of frame index (up to 1048576 entries; a negative size grows it by that "
    "many)\n",
    "        --preframes  <n>   number of frames to decode in advance after seeking (to keep layer 3 bit reservoir "
    "happy)\n",
    "        --resync-limit <n> Set number of bytes to search for valid MPEG data; <0 means search whole stream.\n",
    "        --streamdump <f>   Dump a copy of input data (as read by libsonivo) to given file.\n",
    "        --icy-interval <n> Enforce ICY interval in bytes (for playing a stream dump.\n",
    "        --ignore-streamlength Ignore header info about length of MPEG streams.",
};

// Last group of the long help. Its heading starts with a line break, which leaves a blank line
// after the output options, because their last entry already ends its own line.
constexpr const char* misc_options[] = {
    "\nmisc options\n\n",
    " -t     --test             only decode, no output (benchmark)\n",
    " -c     --check            count and display clipped samples\n",
    " -v[*]  --verbose          increase verboselevel\n",
    " -q     --quiet            quiet mode\n",
    " -C     --control          enable terminal control keys\n",
    "        --ctrlusr1 <c>     control key (characer) to map to SIGUSR1\n",
    "                           (default is for stop/start)\n",
    "        --ctrlusr2 <c>     control key (characer) to map to SIGUSR2\n",
    "                           (default is for next track)\n",
    "        --title            set terminal title to filename\n",
    "        --long-tag         spacy id3 display with every item on a separate line\n",
    "        --lyrics           show lyrics (from ID3v2 USLT frame)\n",
    "        --utf8             Regardless of environment, print metadata in UTF-8.\n",
    " -R     --remote           generic remote interface\n",
    "        --remote-err       force use of stderr for generic remote interface\n",
    "        --fifo <path>      open a FIFO at <path> for commands instead of stdin\n",
    "        --input-ipc-server <p> open a JSON control socket at <p>\n",
    "        --idle             keep running with nothing to play (for the socket)\n",
    "        --mpris            offer the MPRIS interface in every output mode\n",
    "        --no-mpris         do not offer the MPRIS interface\n",
    "        --aggressive       tries to get higher priority (nice)\n",
    " -T     --realtime         tries to get realtime priority\n",
    " -?     --help             give compact help\n",
    "        --longhelp         give this long help listing\n",
    "        --version          give name / version string\n",
};

// The output options are split into head, mid and tail around the two lines that need a value. An
// option added here shows up before --scale; print_long_help decides the order of the pieces, not
// their order in this file.
constexpr const char* output_options_head[] = {
    "\noutput/processing options\n\n",
    " -o <o> --output <o>       select audio output module\n",
    "        --list-modules     list the available modules\n",
    " -a <d> --audiodevice <d>  select audio device\n",
    " -s     --stdout           write raw audio to stdout (host native format)\n",
    " -S     --STDOUT           play AND output stream (not implemented yet)\n",
    " -w <f> --wav <f>          write samples as WAV file in <f> (- is stdout)\n",
    "        --au <f>           write samples as Sun AU file in <f> (- is stdout)\n",
    "        --cdr <f>          write samples as raw CD audio file in <f> (- is stdout)\n",
    "        --reopen           force close/open on audiodevice\n",
    "        --cpu <string>     set cpu optimization\n",
    "        --test-cpu         list optimizations possible with cpu and exit\n",
    "        --list-cpu         list builtin optimizations and exit\n",
    "        --test-3dnow       display result of 3DNow! autodetect and exit (obsoleted by --cpu)\n",
    "        --force-3dnow      force use of 3DNow! optimized routine (obsoleted by --test-cpu)\n",
    "        --no-3dnow         force use of floating-pointer routine (obsoleted by --cpu)\n",
    " -g     --gain             [DEPRECATED] set audio hardware output gain\n",
};

// A printf format like the scale line of the short help, with the same settings.scale as its
// argument. Both show the setting as it is when the help is printed.
constexpr const char* output_scale_line =
    " -f <n> --scale <n>        scale output samples (soft gain - based on 32768), default=%li)\n";

// Has to be written as plain text and not as a format: the --pitch entry holds a bare percent sign
// ("0.05 is 5%"), which printf would take for the start of a conversion.
constexpr const char* output_options_mid[] = {
    "        --rva-mix,\n",
    "        --rva-radio        use RVA2/ReplayGain values for mix/radio mode\n",
    "        --rva-album,\n",
    "        --rva-audiophile   use RVA2/ReplayGain values for album/audiophile mode\n",
    " -0     --left --single0   play only left channel\n",
    " -1     --right --single1  play only right channel\n",
    " -m     --mono --mix       mix stereo to mono\n",
    "        --stereo           duplicate mono channel\n",
    " -r     --rate             force a specific audio output rate\n",
    "        --resample <m>     rate conversion: fine (band-limited, default) or fast\n",
    " -2     --2to1             2:1 downsampling\n",
    " -4     --4to1             4:1 downsampling\n",
    "        --pitch <value>    set hardware pitch (speedup/down, 0 is neutral; 0.05 is 5%)\n",
    "        --8bit             force 8 bit output\n",
    "        --float            force floating point output (internal precision)\n",
};

// A printf format whose %s receives the joined list from encoding_names, so the help follows
// known_encodings without an edit here.
constexpr const char* output_encoding_line = " -e <c> --encoding <c>     force a specific encoding (%s)\n";

// Closes the output group after the encoding line. Some options take two rows, the second holding
// only description text, so such a pair has to be moved or removed together.
constexpr const char* output_options_tail[] = {
    " -d n   --doublespeed n    play only every nth frame\n",
    " -h n   --halfspeed   n    play every frame n times\n",
    "        --equalizer        exp.: scales freq. bands acrd. to 'equalizer.dat'\n",
    "        --gapless          remove padding/junk on mp3s (best with Lame tag)\n",
    "                           This is on by default when libsonivo supports it.\n",
    "        --no-gapless       disable gapless mode, not remove padding/junk\n",
    " -D n   --delay n          insert a delay of n seconds before each track\n",
    " -o h   --headphones       (aix/hp/sun) output on headphones\n",
    " -o s   --speaker          (aix/hp/sun) output on speaker\n",
    " -o l   --lineout          (aix/hp/sun) output to lineout\n",
    " -b <n> --buffer <n>       set play buffer (\"output cache\")\n",
    "        --preload <value>  fraction of buffer to fill before playback\n",
    "        --smooth           keep buffer over track boundaries\n",
};

// Takes a span so that arrays of different lengths can be passed without a count. fputs adds no
// line break of its own, which is why the strings carry theirs, and it needs a real string in each
// element: a null entry would be undefined behaviour.
void print_lines(std::FILE* out, std::span<const char* const> lines)
{
    for (const char* line : lines) std::fputs(line, out);
}

// Shared by both help texts. The leading line break sets the usage line off from the banner
// printed just before it, and the name comes from globals.program_name rather than a fixed text.
void print_usage_line(std::FILE* out)
{
    std::fprintf(out, "\nusage: %s [option(s)] [file(s) | URL(s) | -]\n", globals.program_name.c_str());
}

// The short names of the output encodings joined by blanks.
std::string encoding_names()
{
    // Building the list allocates memory. If that fails, the help still comes out, with a short
    // marker in place of the names, instead of being broken off by an exception.
    try {
        std::string names;
        for (const int code : known_encodings) {
            // The blank goes in front of each name but the first, so the list has none at either
            // end and fits between the brackets of output_encoding_line.
            if (!names.empty()) names += ' ';
            names += encoding_short_name(code);
        }
        return names;
    } catch (const std::bad_alloc&) {
        return "OOM!";
    }
}

// The values of an option that takes one of a fixed set, each after a blank
// (the output encodings of -e and the output modules of -o), else "".
std::string option_choices(const option_entry& entry)
{
    std::string choices;
    // The match is on the long option name, so renaming "encoding" or "output" in the option table
    // without changing it here would silently drop the values from the list. Other options yield
    // an empty string.
    if (std::strcmp(entry.long_name, "encoding") == 0) {
        // Here each name has a blank before it, the first one too, unlike in encoding_names:
        // print_option_list appends the result directly to the word "text".
        for (const int code : known_encodings) choices += std::string(" ") + encoding_short_name(code);
    } else if (std::strcmp(entry.long_name, "output") == 0) {
        for (const output_module& module : compiled_modules()) choices += std::string(" ") + module.name;
    }
    return choices;
}

}  // namespace

// Returns to its caller, unlike the routines below that end the program, so both help texts can
// begin with it. It neither flushes nor chooses a stream; the caller does both.
void print_banner(std::FILE* out)
{
    std::fputs("High Performance MPEG 1.0/2.0/2.5 Audio Player for Layers 1, 2 and 3\n", out);
    std::fprintf(out, "\tversion %s; written by the Sonivo developers\n", version_string);
    std::fputs("\tfree software (BSD 3-Clause licence, see the file LICENSE), without any warranty\n", out);
}

// Prints banner, usage line and options, then ends the process, so nothing after a call to it
// runs. The whole text goes to one stream picked at the start.
[[noreturn]] void print_usage(bool error)
{
    // After a usage mistake the text stays out of standard output, which may be feeding a pipe or
    // a file; help that was asked for goes there and can be paged.
    std::FILE* out = error ? stderr : stdout;
    if (error) std::fputs("You made some mistake in program usage... let me briefly remind you:\n\n", out);
    print_banner(out);
    print_usage_line(out);
    print_lines(out, usage_options);
    std::fprintf(out, usage_scale_line, settings.scale);
    print_lines(out, usage_options_tail);
    std::fprintf(out, "See the manpage %s(1) or call %s with --longhelp for more parameters and information.\n",
                 globals.program_name.c_str(), globals.program_name.c_str());
    // Flushed before leaving, so the text is out of the C library's buffer however orderly_exit
    // ends the process.
    std::fflush(out);
    // The [[noreturn]] promise rests on orderly_exit not coming back; if it did return, running
    // off the end of this function would be undefined behaviour.
    orderly_exit(error ? 1 : 0);
}

// Sets the order of the long help: input options, then the output group put together from five
// pieces, then the misc options. The pieces of the output group have to stay in this sequence to
// read as one list.
[[noreturn]] void print_long_help()
{
    std::FILE* out = stdout;
    print_banner(out);
    print_usage_line(out);
    print_lines(out, input_options);
    print_lines(out, output_options_head);
    std::fprintf(out, output_scale_line, settings.scale);
    print_lines(out, output_options_mid);
    // The temporary string lives until the end of this full statement, so the pointer from c_str()
    // is valid for the whole call. Keeping that pointer for later use would leave it dangling.
    std::fprintf(out, output_encoding_line, encoding_names().c_str());
    print_lines(out, output_options_tail);
    print_lines(out, misc_options);
    std::fprintf(out, "\nSee the manpage %s(1) for more information.\n", globals.program_name.c_str());
    std::fflush(out);
    orderly_exit(0);
}

// Points to a string literal: valid for the whole run and not to be freed. The HTTP request
// builder uses it for its User-Agent line.
const char* version_text() { return version_string; }

// The name is fixed here instead of taken from globals.program_name, so the output stays the same
// when the program is started under another name.
[[noreturn]] void print_version()
{
    std::printf("sonivo %s\n", version_string);
    std::fflush(stdout);
    orderly_exit(0);
}

// Prints in table order, with fields separated by blanks. An entry with the short name k, the long
// name skip and a numeric argument gives "-k --skip number". Since the shell completion is
// generated from this, a change of format has to be matched there.
[[noreturn]] void print_option_list(std::span<const option_entry> table)
{
    for (const option_entry& entry : table) {
        const char* argument = "none";
        // kind is a set of flags. The number flags are looked at only when OPT_ARG is set, so an
        // entry that has a number type but takes no argument is still listed as "none".
        if (entry.kind & OPT_ARG) argument = (entry.kind & (OPT_INT | OPT_LONG | OPT_DOUBLE)) ? "number" : "text";
        // A short name of zero means there is none. The lone "-" keeps the field count equal, so a
        // reader finds the long name in the second field either way.
        if (entry.short_name)
            std::printf("-%c --%s %s%s\n", entry.short_name, entry.long_name, argument, option_choices(entry).c_str());
        else
            std::printf("- --%s %s%s\n", entry.long_name, argument, option_choices(entry).c_str());
    }
    std::fflush(stdout);
    orderly_exit(0);
}

}  // namespace player
