// The spool directory of managed lookups: names, reads and writes.
#include "spool.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace managed_spool {

namespace {

// Keeps payloads and answers as files of one directory, reached through a descriptor that
// Dir::open obtains and the other Dir methods use, so open must succeed first. Since names are
// resolved against that descriptor, a later rename of the directory does not divert them. Reads
// accept only regular files within a size limit; writes go to a temporary name and are then
// renamed, so a reader finds a whole file or none. new_id produces the 32-digit identifiers that
// id_ok and payload_id_of accept.
std::string errno_text(int err) { return strerror(err); }

// write may take fewer bytes than asked, so the loop advances by what was taken and retries after
// a signal. On false, errno still tells the caller why.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// Admitting only 0-9 and a-f also rules out slashes and dots, so an accepted identifier cannot
// form a path.
bool id_ok(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool new_id(std::string* out) {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom can be interrupted or deliver less than asked; the loop goes on until all 16 bytes
  // are filled. On failure out is left unchanged.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  out->clear();
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 gives 10 and then 7, written "a7", so 16 bytes make 32
    // digits.
    out->push_back(kHex[b >> 4]);
    out->push_back(kHex[b & 15]);
  }
  return true;
}

// Returns an empty string both for a wrong suffix and for a bad identifier, so callers need one
// test.
std::string payload_id_of(const std::string& file_name) {
  const size_t suffix = strlen(kPayloadSuffix);
  if (file_name.size() <= suffix || file_name.compare(file_name.size() - suffix, suffix, kPayloadSuffix) != 0) {
    return "";
  }
  std::string id = file_name.substr(0, file_name.size() - suffix);
  return id_ok(id) ? id : "";
}

Dir::~Dir() {
  if (fd_ >= 0) ::close(fd_);
}

bool Dir::open(const char* path, std::string* why) {
  if (!path || !*path) {
    *why = "no spool directory was given";
    return false;
  }
  path_ = path;
  fd_ = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    // errno is saved at once, because building the message may change it.
    int err = errno;
    *why = "the spool directory " + path_ + " cannot be opened: " + errno_text(err) +
           (err == ENOENT ? "; create it first (mkdir -m 700)" : "");
    return false;
  }
  return true;
}

Dir::Read Dir::read(const std::string& name, size_t max_bytes, std::string* out, std::string* why) const {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the regular file test then
  // refuses it. O_NOFOLLOW makes a symbolic link fail with ELOOP.
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return Read::kMissing;
    *why = err == ELOOP ? name + " is a symbolic link, which the spool never follows"
                        : name + " cannot be opened: " + errno_text(err);
    return Read::kRefused;
  }
  struct stat st;
  Read result = Read::kOk;
  // Examines the opened descriptor rather than the name, so the checks hold for the very file that
  // is read.
  if (fstat(fd, &st) != 0) {
    *why = name + " cannot be examined: " + errno_text(errno);
    result = Read::kRefused;
  } else if (!S_ISREG(st.st_mode)) {
    *why = name + " is not a regular file";
    result = Read::kRefused;
  } else if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    *why = name + " holds " + std::to_string(st.st_size) + " bytes, more than the " + std::to_string(max_bytes) +
           " allowed";
    result = Read::kRefused;
  } else {
    out->clear();
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = name + " cannot be read: " + errno_text(errno);
        result = Read::kRefused;
        break;
      }
      if (n == 0) break;
      // A file that grows while it is read is held to the same bound.
      if (out->size() + static_cast<size_t>(n) > max_bytes) {
        *why = name + " holds more than the " + std::to_string(max_bytes) + " bytes allowed";
        result = Read::kRefused;
        break;
      }
      out->append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return result;
}

// Links are not followed, so even a dangling one counts as existing.
bool Dir::exists(const std::string& name) const {
  struct stat st;
  return fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Dir::write(const std::string& name, const std::string& body, std::string* why) const {
  static std::atomic<uint64_t> counter{0};
  // The process id separates processes and the counter separates threads and calls; O_EXCL then
  // refuses a name that is already there.
  const std::string temp = ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + name;
  int fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    *why = "cannot create a file in the spool directory " + path_ + ": " + errno_text(err) +
           (err == EACCES || err == EROFS ? "; make the directory writable" : "");
    return false;
  }
  // The data is flushed before the rename, so that the final name does not appear ahead of its
  // contents after a crash.
  bool ok = write_all(fd, body.data(), body.size()) && fsync(fd) == 0;
  int err = errno;
  // A close error counts only if nothing failed before, which keeps the first cause in err.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // Replaces an existing file of that name in one step.
  if (ok && renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlinkat(fd_, temp.c_str(), 0);
    *why = "cannot write " + name + " in the spool directory " + path_ + ": " + errno_text(err) +
           (err == ENOSPC ? "; free some disk space" : "");
    return false;
  }
  fsync(fd_);  // the rename itself reaches the disk
  return true;
}

// The result is ignored, so removing a name that is already gone does nothing.
void Dir::remove(const std::string& name) const { unlinkat(fd_, name.c_str(), 0); }

}  // namespace managed_spool
