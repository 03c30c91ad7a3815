// Signals that end the player: noted for the orderly exit, or the terminal
// restored before the default action.
#include "ending_signals.h"

#include "control/term.h"
#include "settings.h"

#include <fcntl.h>
#include <unistd.h>

namespace player {

namespace {

volatile sig_atomic_t arrived = 0;
volatile sig_atomic_t* interrupt = nullptr;
int empty_input = -1;  // /dev/null, put in place of the remote command input

// The remote interface waits for commands without a time limit; it is made
// to see the end of its input (standard input) or a QUIT (FIFO), so that it
// returns into the orderly exit. Only calls that are safe in a handler.
void end_remote_wait()
{
    if (!settings.remote) return;
    if (settings.fifo.empty()) {
        if (empty_input >= 0) dup2(empty_input, STDIN_FILENO);
        return;
    }
    const int fd = ::open(settings.fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    static const char quit[] = "\nQUIT\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, quit, sizeof quit - 1);
    ::close(fd);
}

void on_ending_signal(int number)
{
    if (!arrived) arrived = number;
    if (interrupt) *interrupt = 1;
    end_remote_wait();
}

void on_fatal_signal(int number)
{
    term_restore();
    signal(number, SIG_DFL);
    raise(number);
}

bool ignored_at_start(int number)
{
    struct sigaction current {};
    return sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void install(int number, void (*handler)(int))
{
    if (ignored_at_start(number)) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: blocking calls return and the loops look at the flag
    sigaction(number, &action, nullptr);
}

}  // namespace

void install_ending_signal_handlers(volatile sig_atomic_t* interrupt_flag)
{
    interrupt = interrupt_flag;
    if (settings.remote && empty_input < 0) empty_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    install(SIGTERM, on_ending_signal);
    install(SIGHUP, on_ending_signal);
    if (settings.remote) install(SIGINT, on_ending_signal);
    install(SIGQUIT, on_fatal_signal);
    install(SIGPIPE, on_fatal_signal);
}

int ending_signal() { return arrived; }

}  // namespace player
