#pragma once
#include "core/app.hpp"

namespace qpos {

// http_request and http_stream_lines.
void register_http_commands(App& app);

}  // namespace qpos
