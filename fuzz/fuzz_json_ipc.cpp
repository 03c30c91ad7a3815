// The JSON control socket's request language: any line, as a client could
// send it, answered against a playing state and a client's observations.
//
// Facts checked: every answer is one JSON object with an "error" text (and
// no line break, so that it stays one line on the socket); a request that
// fails asks the player for nothing.
//
// Input: lines of requests, answered in turn by one client.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "control/json_ipc.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    player::ipc_state state;
    state.idle = false;
    state.time_pos = 1.0;
    state.sample_pos = 44100;
    state.duration = 3.0;
    state.rate = 44100;
    state.channels = 2;
    state.playlist = {"/a.mp3", "/b.mp3"};
    state.playlist_pos = 0;
    state.path = "/a.mp3";
    state.metadata = {{"title", "A"}};
    std::vector<std::pair<int64_t, std::string>> observed;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<player::ipc_request> requests;
        const std::string answer = player::json_ipc_answer(text.substr(start, end - start), state, observed, requests);
        FUZZ_CHECK(answer.find('\n') == std::string::npos);
        const nlohmann::json reply = nlohmann::json::parse(answer, nullptr, false);
        FUZZ_CHECK(reply.is_object() && reply.contains("error") && reply["error"].is_string());
        if (reply["error"] != "success") FUZZ_CHECK(requests.empty());
        start = end + 1;
    }
    return 0;
}
