#include "commands/files_replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "commands/files_paths.h"

namespace quillory {
namespace {

constexpr int kNameAttempts = 64;

Error fs_error(int err) { return Error{fs_error_text(err)}; }

std::string random_suffix() {
  std::uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    // getrandom only fails before the pool is ready or on a broken kernel;
    // uniqueness then rests on O_EXCL and the retries.
    static std::atomic<std::uint64_t> counter{0};
    r = (static_cast<std::uint64_t>(::getpid()) << 32) ^ ++counter;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(r));
  return buf;
}

}  // namespace

Result<ReplacingFile> ReplacingFile::create(const std::filesystem::path& target) {
  struct stat st{};
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return fs_error(EISDIR);

  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path temp = folder / (".quillory-" + random_suffix() + ".tmp");
    // 0666 is narrowed by the file-creation mask, as for any new file.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return fs_error(errno);
    }
    if (exists && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 07777) != 0) {
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return fs_error(err);
    }
    return ReplacingFile(fd, std::move(temp), target);
  }
  return fs_error(EEXIST);
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temp_(std::move(other.temp_)), target_(std::move(other.target_)) {}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
}

Status ReplacingFile::write(std::string_view bytes) {
  if (fd_ < 0) return fs_error(EBADF);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      discard();
      return fs_error(err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return ok_status();
}

Status ReplacingFile::commit() {
  if (fd_ < 0) return fs_error(EBADF);
  // On disk before the rename, so a crash leaves the old file or the whole
  // new one, never an empty one under the target's name.
  if (::fsync(fd_) != 0) {
    int err = errno;
    discard();
    return fs_error(err);
  }
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) {
    int err = errno;
    ::unlink(temp_.c_str());
    return fs_error(err);
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    ::unlink(temp_.c_str());
    return fs_error(err);
  }
  return ok_status();
}

Status replace_file(const std::filesystem::path& target, std::string_view bytes) {
  auto file = ReplacingFile::create(target);
  if (!file.ok()) return Error{file.error()};
  if (auto w = file->write(bytes); !w.ok()) return w;
  return file->commit();
}

}  // namespace quillory
