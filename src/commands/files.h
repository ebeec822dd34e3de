// The file-output and folder commands: export_content, save_file,
// write_file, download_file (tasks) and create_dir, exists_dir,
// get_downloads_dir (on the main thread).
//
// Every file they write replaces its target in one step (files_replace.h).
// Paths that name places inside the Downloads folder follow the rules of
// files_paths.h; download_file waits on the network loop, so a pending
// download holds no worker.
#pragma once

#include <vector>

#include "base/result.h"
#include "dispatch/command.h"

namespace quillory {

std::vector<Command> export_commands();
std::vector<Command> file_write_commands();
std::vector<Command> download_commands();
std::vector<Command> dir_commands();

}  // namespace quillory
