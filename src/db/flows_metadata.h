#pragma once
#include "dispatch/command.h"

namespace quillory {
// get_all_flows_metadata: every flow with empty data, newest first.
Command get_all_flows_metadata_command();
}  // namespace quillory
