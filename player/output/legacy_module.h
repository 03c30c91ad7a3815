// The registry of output modules compiled into the player: OSS always, ALSA
// when the build found its library.
#pragma once

#include <span>
#include <string>

namespace player {

struct audio_output_t;

struct output_module {
    int version;
    const char* name;
    const char* description;
    const char* revision;
    void* library_handle;  // none: every module is compiled in
    // Fills the handle's operations; 0 on success, -1 without a handle.
    int (*setup)(audio_output_t*);
};

// Every compiled-in module, in the order of the default list.
std::span<const output_module* const> compiled_modules();

// The default module list: the compiled-in names joined by ",".
std::string default_module_list();

// The module of that type and name, or null (reported).
const output_module* find_module(const char* type, const std::string& name);
// Releasing a compiled-in module does nothing.
void release_module(const output_module* module);

// The registry on standard output (--list-modules).
void show_module_list();

}  // namespace player
