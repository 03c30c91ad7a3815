// The state, request queue and listeners that the front-end interfaces share
// with the playback loop.
#include "control_hub.h"

#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace player {

namespace {

// Playback state goes out through hub_publish to the registered listeners, and requests come back
// through a queue that hub_take empties one at a time. A single mutex guards all shared fields,
// while a non-blocking pipe makes waiting requests visible to a poll on hub_wake_fd. The pipe
// exists only while somebody listens.
struct hub {
    std::mutex lock;
    ipc_state state;
    std::deque<ipc_request> requests;
    std::vector<std::pair<int, hub_listener>> listeners;
    int next_id = 1;
    int wake[2] = {-1, -1};  // readable while requests wait
};

hub& the_hub()
{
    static hub h;
    return h;
}

// Callbacks run from this copy after the lock is released; the mutex is not recursive, so a
// listener calling hub_state under it would deadlock.
std::vector<hub_listener> listeners_copy(hub& h)
{
    std::lock_guard<std::mutex> guard(h.lock);
    std::vector<hub_listener> copy;
    for (const auto& l : h.listeners) copy.push_back(l.second);
    return copy;
}

}  // namespace

void hub_publish(const ipc_state& state)
{
    hub& h = the_hub();
    {
        std::lock_guard<std::mutex> guard(h.lock);
        // Without listeners the state is not stored either, so hub_state keeps returning the last
        // one stored.
        if (h.listeners.empty()) return;
        h.state = state;
    }
    for (const hub_listener& l : listeners_copy(h))
        if (l.state_changed) l.state_changed();
}

ipc_state hub_state()
{
    hub& h = the_hub();
    std::lock_guard<std::mutex> guard(h.lock);
    return h.state;
}

void hub_request(const std::vector<ipc_request>& requests)
{
    if (requests.empty()) return;
    hub& h = the_hub();
    std::lock_guard<std::mutex> guard(h.lock);
    h.requests.insert(h.requests.end(), requests.begin(), requests.end());
    const char byte = 1;
    // One byte announces the whole batch: three requests in one call write one byte. A full pipe
    // refuses the byte but is readable already.
    if (h.wake[1] >= 0) [[maybe_unused]]
        ssize_t n = write(h.wake[1], &byte, 1);
}

bool hub_take(ipc_request& request)
{
    hub& h = the_hub();
    std::lock_guard<std::mutex> guard(h.lock);
    if (h.requests.empty()) {
        char bytes[64];
        // The pipe is drained only once the queue is empty, so the descriptor stays readable until
        // a caller has taken requests down to a false return. O_NONBLOCK ends this loop instead of
        // blocking under the lock.
        while (h.wake[0] >= 0 && read(h.wake[0], bytes, sizeof bytes) > 0) {
        }
        return false;
    }
    request = h.requests.front();
    h.requests.pop_front();
    return true;
}

int hub_wake_fd()
{
    hub& h = the_hub();
    std::lock_guard<std::mutex> guard(h.lock);
    return h.wake[0];
}

void hub_event(const std::string& name, const std::vector<ipc_field>& fields)
{
    for (const hub_listener& l : listeners_copy(the_hub()))
        if (l.event) l.event(name, fields);
}

int hub_listen(hub_listener listener)
{
    hub& h = the_hub();
    std::lock_guard<std::mutex> guard(h.lock);
    // If the pipe cannot be made, both ends stay -1 and the listener is still registered; requests
    // then queue without a wake-up.
    if (h.wake[0] < 0 && pipe2(h.wake, O_CLOEXEC | O_NONBLOCK) != 0) h.wake[0] = h.wake[1] = -1;
    const int id = h.next_id++;
    h.listeners.emplace_back(id, std::move(listener));
    return id;
}

void hub_unlisten(int id)
{
    hub& h = the_hub();
    std::lock_guard<std::mutex> guard(h.lock);
    std::erase_if(h.listeners, [id](const auto& l) { return l.first == id; });
    // The last listener to leave closes the pipe and drops unhandled requests, so a descriptor
    // from hub_wake_fd must not be kept beyond this.
    if (h.listeners.empty()) {
        for (int& fd : h.wake) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
        h.requests.clear();
    }
}

}  // namespace player
