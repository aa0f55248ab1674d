/*
 * spool.h - the spool directory of managed lookups: payload and answer
 * names, bounded reads that never follow a link, and atomic writes.
 */
#ifndef QUELT_MANAGED_SPOOL_H
#define QUELT_MANAGED_SPOOL_H

#include <stddef.h>

#include <string>

namespace managed_spool {

constexpr const char* kPayloadSuffix = ".payload.json";
constexpr const char* kAnswerSuffix = ".answer.json";

// True when `id` is a payload identifier: 32 lower-case hex digits.
bool id_ok(const std::string& id);
// A new payload identifier from the system's random source; false when it
// gave none.
bool new_id(std::string* out);
// The identifier of a payload file name "<id>.payload.json", or "" when the
// name is none.
std::string payload_id_of(const std::string& file_name);

// The spool directory, opened for the calls below. The descriptor is
// closed when the object goes.
class Dir {
 public:
  Dir() = default;
  ~Dir();
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  // Opens `path`, which must be a directory; false with `why` otherwise.
  bool open(const char* path, std::string* why);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  enum class Read { kOk, kMissing, kRefused };
  // Reads the regular file `name` of the directory, at most `max_bytes`,
  // refusing links, other kinds of files and larger files.
  Read read(const std::string& name, size_t max_bytes, std::string* out, std::string* why) const;
  // True when `name` exists in the directory (a link counts, unfollowed).
  bool exists(const std::string& name) const;
  // Writes `body` as `name`: a temporary file of mode 0600 in the
  // directory, flushed to disk and renamed over `name`.
  bool write(const std::string& name, const std::string& body, std::string* why) const;
  // Removes `name`; errors are ignored.
  void remove(const std::string& name) const;

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace managed_spool

#endif
