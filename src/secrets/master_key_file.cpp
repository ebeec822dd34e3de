/*
 * Reads and creates the master key file with POSIX calls. Loading opens the path without following
 * links, checks the file is a regular file owned by the effective user, narrows its mode, and
 * reads up to one byte past the key size into sodium-guarded memory. Creating writes a random key
 * to a unique temporary file, syncs it, and hard-links it to the path. If the path already exists,
 * the other process's key is loaded instead. Fd closes each descriptor on every return path.
 */
#include "secrets/master_key_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quillory {
namespace {

// Owns one descriptor and closes it once on destruction; copying is deleted so two objects never
// close the same descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Error file_error(std::string_view what, const std::filesystem::path& path, int err) {
  return Error{std::string(what) + " " + path.string() + ": " + std::strerror(err)};
}

// Retries on EINTR and continues after short writes; a write that returns 0 counts as failure.
bool write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

Result<std::optional<SecretKey>> load_key_file(const std::filesystem::path& path) {
  // With O_NOFOLLOW a symlink at path makes open fail, and O_NONBLOCK keeps a FIFO there from
  // blocking open before fstat rejects it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<SecretKey>();
    return file_error("Cannot open the key file", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return file_error("Cannot read the key file", path, errno);
  // Ownership is checked against the effective user id.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return Error{"The key file " + path.string() + " is not a regular file owned by this user"};
  }
  // Any group or other bit triggers the narrowing: 0644 becomes 0600, while 0600 is left alone.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) {
    return file_error("Cannot restrict the key file", path, errno);
  }
  // One byte more than a key, to tell a longer file from a key.
  unsigned char* buf = static_cast<unsigned char*>(sodium_malloc(SecretKey::kSize + 1));
  if (buf == nullptr) return Error{"Out of memory reading the key file"};
  std::size_t got = 0;
  // Stops at kSize + 1 bytes or at end of file, so got is at most kSize + 1, and from_bytes judges
  // whether that length is a key.
  while (got < SecretKey::kSize + 1) {
    ssize_t r = ::read(fd.get(), buf + got, SecretKey::kSize + 1 - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // errno is saved before sodium_free, which could change it.
      int e = errno;
      sodium_free(buf);
      return file_error("Cannot read the key file", path, e);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  auto key = SecretKey::from_bytes({reinterpret_cast<const char*>(buf), got});
  sodium_free(buf);
  if (!key) return Error{"The key file " + path.string() + " does not hold a key"};
  return std::optional<SecretKey>(std::move(*key));
}

Result<SecretKey> create_key_file(const std::filesystem::path& path) {
  SecretKey key = SecretKey::random();
  // Written under a private name first, then linked: link() fails with
  // EEXIST rather than replace a key another process just made.
  std::string tmp = path.string() + ".XXXXXX";
  // mkostemp replaces the six X's in tmp in place with a unique suffix.
  int raw = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (raw < 0) return file_error("Cannot create the key file", path, errno);
  Fd fd(raw);
  auto unlink_tmp = [&] { ::unlink(tmp.c_str()); };
  // The data is synced before linking, so the final name never points at content that is not yet
  // on disk.
  if (::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), key.data(), SecretKey::kSize) ||
      ::fsync(fd.get()) != 0) {
    int e = errno;
    unlink_tmp();
    return file_error("Cannot write the key file", path, e);
  }
  int linked = ::link(tmp.c_str(), path.c_str());
  // errno is taken straight after link, before unlink can overwrite it.
  int e = errno;
  // The temporary name goes in both cases; on success the key stays reachable through path.
  unlink_tmp();
  if (linked != 0) {
    if (e != EEXIST) return file_error("Cannot create the key file", path, e);
    // An empty result here means the winner's file was removed between the link and this load.
    auto existing = load_key_file(path);
    if (!existing) return Error{existing.error()};
    if (!existing.value()) return Error{"The key file " + path.string() + " vanished while being created"};
    return std::move(*existing.value());
  }
  // Values get sealed under this key at once: make its name durable too.
  Fd dir(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Syncing the directory is best effort: a failure to open or sync it does not fail the call.
  if (dir.get() >= 0) ::fsync(dir.get());
  return key;
}

}  // namespace quillory
