// Stream dump: the decoder's reads and seeks pass through here, and every
// byte read is written to the dump file as well.
#include "streamdump.h"

#include "messages.h"
#include "reconnect.h"
#include "settings.h"
#include "tls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace player {

namespace {

int dump_fd = -1;
bool dump_begun = false;

// The input read of network and plain descriptors alike (TLS sessions, the
// network timeout and reconnects included), mirrored on the dump file: what
// was received, each byte once. Write errors
// on the dump are ignored: playback goes on.
ssize_t dump_read(int fd, void* buffer, size_t count)
{
    const ssize_t got = network_read(fd, buffer, count);
    if (got > 0 && dump_fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(dump_fd, buffer, size_t(got));
    }
    return got;
}

off_t dump_seek(int fd, off_t offset, int whence)
{
    const off_t result = ::lseek(fd, offset, whence);
    if (result >= 0 && dump_fd >= 0) ::lseek(dump_fd, offset, whence);
    return result;
}

}  // namespace

int streamdump_open(sonivo_handle* decoder)
{
    if (settings.streamdump.empty()) return 0;
    if (!settings.quiet) std::fprintf(stderr, "Note: Dumping stream to %s\n", settings.streamdump.c_str());
    // Cut only when the first track begins (streamdump_begin): an input
    // skipped as the dump's own file stays untouched.
    dump_fd = ::open(settings.streamdump.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    dump_begun = false;
    if (dump_fd < 0) {
        PLAYER_ERROR("Failed to open dump file: %s\n\n", std::strerror(errno));
        return -1;
    }
    if (sonivo_install_reader(decoder, dump_read, dump_seek) != SONIVO_SUCCESS) {
        PLAYER_ERROR("Unable to replace reader for stream dump: %s\n\n", sonivo_last_error_text(decoder));
        streamdump_close();
        return -1;
    }
    return 0;
}

void streamdump_begin()
{
    if (dump_fd < 0 || dump_begun) return;
    dump_begun = true;
    if (ftruncate(dump_fd, 0) != 0) PLAYER_WARNING("Cannot truncate the dump file: %s\n", std::strerror(errno));
    ::lseek(dump_fd, 0, SEEK_SET);
}

bool streamdump_active() { return dump_fd >= 0; }

void streamdump_close()
{
    if (dump_fd >= 0) ::close(dump_fd);
    dump_fd = -1;
}

}  // namespace player
