#pragma once
#include "main/command.h"

namespace quillory {
// get_all_flows_metadata: every flow with empty data, newest first.
Command get_all_flows_metadata_command();
}  // namespace quillory
