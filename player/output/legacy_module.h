// The registry of output modules compiled into the player: OSS always, ALSA
// when the build found its library. Each module is a row: its name, its
// description and its constant operations.
#pragma once

#include <span>
#include <string>

namespace player {

struct output_operations;

struct output_module {
    const char* name;
    const char* description;
    const output_operations* operations;
};

// Every compiled-in module, in the order of the default list.
std::span<const output_module> compiled_modules();

// The default module list: the compiled-in names joined by ",".
std::string default_module_list();

// The module of that type and name, or null (reported).
const output_module* find_module(const char* type, const std::string& name);

// The registry on standard output (--list-modules).
void show_module_list();

}  // namespace player
