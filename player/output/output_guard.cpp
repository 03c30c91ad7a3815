// Keeps the output from overwriting an input.
#include "output_guard.h"

#include "settings.h"

#include <sys/stat.h>
#include <unistd.h>

namespace player {

namespace {

// Keeps the device and inode of the output in one variable and compares inputs with it.
// note_output_file has to run before is_output_file, since until then nothing matches. A failed
// stat or a file that is not regular leaves known false, which never counts as a match.
struct file_identity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// The file writer's (or raw output's) file, and the stream dump's.
file_identity output;
file_identity dump;

// Only regular files can be destroyed by writing over them; devices, pipes
// and terminals are shared by reader and writer without harm.
file_identity identity_of(const struct stat& st)
{
    if (!S_ISREG(st.st_mode)) return {};
    return {true, st.st_dev, st.st_ino};
}

file_identity identity_of_path(const std::string& path)
{
    // stat follows symbolic links, so a link to the output is recognised under its other name.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? identity_of(st) : file_identity{};
}

file_identity identity_of_descriptor(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 ? identity_of(st) : file_identity{};
}

}  // namespace

void note_output_file()
{
    switch (settings.output_mode) {
    case OUTPUT_WAV:
    case OUTPUT_AU:
    case OUTPUT_CDR:
        output = settings.output_file == "-" ? identity_of_descriptor(STDOUT_FILENO)
                                             : identity_of_path(settings.output_file);
        break;
    case OUTPUT_FILE:
    case OUTPUT_AUDIO_AND_FILE: output = identity_of_descriptor(globals.raw_output_fd); break;
    default: output = {};
    }
    dump = settings.streamdump.empty() ? file_identity{} : identity_of_path(settings.streamdump);
}

bool is_output_file(const std::string& path)
{
    if ((!output.known && !dump.known) || path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) return false;
    const file_identity input = path == "-" ? identity_of_descriptor(STDIN_FILENO) : identity_of_path(path);
    auto same = [&](const file_identity& out) {
        return input.known && out.known && input.device == out.device && input.inode == out.inode;
    };
    return same(output) || same(dump);
}

// The result points into the caller's vector and is valid only while that stays unchanged.
const std::string* input_that_is_output(const std::vector<std::string>& names)
{
    for (const auto& name : names)
        if (is_output_file(name)) return &name;
    return nullptr;
}

}  // namespace player
