// The OSS output module: a /dev/dsp-style device driven through the
// system's sound header.
#pragma once

namespace player {

// Its operations, for its row in the module registry.
struct output_operations;
extern const output_operations oss_operations;

}  // namespace player
