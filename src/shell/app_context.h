// generate_app_context(): builds the application context from the data the
// build step embedded (see tools/embed_context.cpp). Cheap, but it touches
// large static tables: start-up calls it on its own 8 MiB-stack thread.
#pragma once

#include "shell/context.h"

namespace shell {

Context generate_app_context();

}  // namespace shell
