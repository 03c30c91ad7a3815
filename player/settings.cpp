// The settings record, its decoder defaults and the UTF-8 terminal check.
#include "settings.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>

namespace player {

player_settings settings;
player_globals globals;

void reset_settings()
{
    // Assigning a fresh value brings back the initializers in settings.h, so a new field there is
    // reset without a change here.
    settings = player_settings{};
    globals = player_globals{};
}

std::string derive_program_name(const char* argv0)
{
    if (!argv0) return "sonivo";
    std::string word = argv0;
    size_t cut = word.rfind('/');
    // The backslash counts only when no slash was found: "/opt/bin/sonivo" gives "sonivo", and
    // "a\b/c" gives "c".
    if (cut == std::string::npos) cut = word.rfind('\\');
    return cut == std::string::npos ? word : word.substr(cut + 1);
}

namespace {

long decoder_default(sonivo_params* params, int key)
{
    // Stays 0 if the query stores nothing, as its result is not checked.
    long value = 0;
    double real = 0;
    sonivo_params_get(params, key, &value, &real);
    return value;
}

bool names_utf8(const char* text)
{
    if (!text) return false;
    // A substring match, so "de_DE.UTF-8" passes, while a spelling such as "Utf-8" does not.
    for (const char* marker : {"UTF-8", "utf-8", "UTF8", "utf8"})
        if (std::strstr(text, marker)) return true;
    return false;
}

}  // namespace

void copy_decoder_defaults(sonivo_params* params)
{
    settings.down_sample = decoder_default(params, SONIVO_DOWN_SAMPLE);
    settings.rva = decoder_default(params, SONIVO_RVA);
    settings.halfspeed = decoder_default(params, SONIVO_HALF_SPEED);
    settings.doublespeed = decoder_default(params, SONIVO_DOUBLE_SPEED);
    settings.scale = decoder_default(params, SONIVO_OUTSCALE);
    settings.flags = decoder_default(params, SONIVO_FLAGS) | SONIVO_BUFFER_UNSEEKABLE | SONIVO_FINE_RESAMPLE;
    settings.index_size = decoder_default(params, SONIVO_INDEX_SIZE);
    settings.resync_limit = decoder_default(params, SONIVO_RESYNC_LIMIT);
    settings.preframes = decoder_default(params, SONIVO_PREFRAMES);
}

void detect_utf8()
{
    if (settings.utf8) {
        globals.utf8_terminal = 1;
        return;
    }
    // The first locale variable that is set decides on its own.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value) continue;
        if (names_utf8(value)) {
            globals.utf8_terminal = 1;
            return;
        }
        // With LC_ALL=C, a UTF-8 LANG is not looked at, but the locale check below still runs.
        break;
    }
    // Must precede nl_langinfo, which reports the codeset of the locale adopted here.
    const char* locale = std::setlocale(LC_CTYPE, "");
    if (names_utf8(locale) || names_utf8(nl_langinfo(CODESET))) globals.utf8_terminal = 1;
}

}  // namespace player
