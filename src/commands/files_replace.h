// Files written so that a failure never costs what was there before.
//
// The bytes go to a uniquely named file in the target's folder; only when
// all of them are on disk is that file renamed over the target, in one step.
// A failed or abandoned write removes it: the target keeps its old content,
// or stays absent, and no partial file is left. The new file gets the
// permissions of the file it replaces, or for a new file read and write for
// all less the file-creation mask.
//
// One ReplacingFile is used by one thread at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillory {

class ReplacingFile {
 public:
  // Creates the temporary file. Error: the file system's text (for example
  // when the folder is missing or the target is a folder).
  static Result<ReplacingFile> create(const std::filesystem::path& target);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ReplacingFile(const ReplacingFile&) = delete;
  ~ReplacingFile();  // removes the temporary file unless committed

  Status write(std::string_view bytes);
  // Flushes the bytes to disk and renames the file over the target.
  Status commit();

 private:
  ReplacingFile(int fd, std::filesystem::path temp, std::filesystem::path target)
      : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
  void discard();

  int fd_ = -1;  // -1 once committed or discarded
  std::filesystem::path temp_;
  std::filesystem::path target_;
};

// Writes bytes as the whole new content of target, by the rules above.
Status replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quillory
