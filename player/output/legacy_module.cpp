// The registry of compiled-in output modules and its messages.
#include "legacy_module.h"

#include "messages.h"
#include "oss.h"
#ifdef SONIVO_WITH_ALSA
#include "alsa.h"
#endif

#include <cstdio>
#include <cstring>

namespace player {

namespace {

// An optional module's row stands under its build option (set by CMake).
constexpr output_module module_table[] = {
#ifdef SONIVO_WITH_ALSA
    {"alsa", "Output audio using ALSA", &alsa_operations},
#endif
    {"oss", "Output audio using OSS", &oss_operations},
};

// "'alsa' and 'oss'", or "'oss'" alone.
std::string quoted_module_names()
{
    std::string names;
    const size_t count = std::size(module_table);
    for (size_t i = 0; i < count; ++i) {
        // The word before the last name is " and ", before the others a comma: three rows a, b, c
        // would give 'a', 'b' and 'c', two give 'a' and 'b'.
        if (i > 0) names += i + 1 == count ? " and " : ", ";
        names += std::string("'") + module_table[i].name + "'";
    }
    return names;
}

// The OSS row stands under no build option, so the table has at least one row and module_table[0]
// exists.
void report_available_modules()
{
    if (std::size(module_table) == 1)
        PLAYER_ERROR("The only available statically compiled module is '%s'.\n", module_table[0].name);
    else
        PLAYER_ERROR("The available statically compiled modules are %s.\n", quoted_module_names().c_str());
}

}  // namespace

// The span views the constant table itself, so it stays valid for the whole run and the caller
// owns nothing.
std::span<const output_module> compiled_modules() { return module_table; }

// Follows the table's row order: "alsa,oss" with ALSA built in, else "oss".
std::string default_module_list()
{
    std::string list;
    for (const output_module& m : module_table) {
        if (!list.empty()) list += ",";
        list += m.name;
    }
    return list;
}

const output_module* find_module(const char* type, const std::string& name)
{
    // The type is checked first; a wrong one returns without the list of available modules, which
    // only an unknown name brings.
    if (std::strcmp(type, "output") != 0) {
        PLAYER_ERROR("Unable to open module type '%s'.\n", type);
        return nullptr;
    }
    // Bound by reference, so &m points into the static table; with a copy the returned pointer
    // would dangle.
    for (const output_module& m : module_table)
        if (name == m.name) return &m;
    PLAYER_ERROR("Unable to open requested module '%s'.\n", name.c_str());
    report_available_modules();
    return nullptr;
}

void show_module_list()
{
    std::fputs(
        "\nsonivo has been built in legacy mode - dynamic modules are not available.\n"
        "Available modules\n"
        "-----------------\n",
        stdout);
    // The type column is a literal, the one type find_module accepts.
    for (const output_module& m : module_table) std::printf("%-15s%s  %s\n", m.name, "output", m.description);
}

}  // namespace player
