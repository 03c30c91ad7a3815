// The OSS output module: a /dev/dsp-style device driven through the
// system's sound header.
#pragma once

namespace player {

struct output_module;
extern const output_module oss_module;

}  // namespace player
