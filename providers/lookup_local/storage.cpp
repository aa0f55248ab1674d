// local_probe and local_read_name: a catalog path before SQLite sees it.
#include "storage.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fold.h"
#include "local_internal.h"

namespace {

// The SQLite header stores its numbers most significant byte first, so they are put together byte
// by byte whatever the host's own order: 0x10 0x00 gives 4096.
uint32_t be16(const unsigned char* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
uint32_t be32(const unsigned char* p) {
  // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
  // overflow when moved up 24 bits.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The directory part of `path` ("." for a bare name) into `out`.
bool directory_of(const char* path, TextBuf* out) {
  // Cuts at the last slash: "/a/b.db" gives "/a" and "b.db" gives ".".
  const char* slash = strrchr(path, '/');
  if (!slash) {
    out->append(".");
  } else if (slash == path) {
    // For "/b.db" the cut would leave an empty string, which names no directory.
    out->append("/");
  } else {
    out->append(path, static_cast<size_t>(slash - path));
  }
  return out->ok();
}

// Closes a descriptor when the scope ends.
struct Fd {
  // Negative means nothing to close, since 0 is a valid descriptor.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

quelt_error_t local_probe(const char* path, LocalProbe* out, LocalMessage* why) {
  // Every early return relies on this: a missing file reports exists false, and an empty one keeps
  // wal false and schema_version 0.
  memset(out, 0, sizeof *out);
  // PATH_MAX counts the terminating null, so a path of exactly that many bytes is already too
  // long.
  if (strlen(path) >= PATH_MAX) {
    why->path(path, "the path is too long (%zu bytes; the system takes at most %d)", strlen(path), PATH_MAX - 1);
    return LOCALERR_INVALID_ARG;
  }
  Fd file;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which is only
  // turned away further down, once fstat has told its type.
  file.fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file.fd < 0) {
    // Saved at once, because later calls may overwrite errno.
    int e = errno;
    if (e == ENOENT) return 0;
    // A single component can exceed the file system's name limit although the whole path passed
    // the length check.
    if (e == ENAMETOOLONG) {
      why->path(path, "a name in the path is too long (%s)", strerror(e));
      return LOCALERR_INVALID_ARG;
    }
    why->path(path, "cannot read the catalog (%s)", strerror(e));
    return LOCALERR_SYSTEM;
  }
  out->exists = true;
  struct stat st;
  if (fstat(file.fd, &st) != 0) {
    why->path(path, "cannot read the catalog (%s)", strerror(errno));
    return LOCALERR_SYSTEM;
  }
  if (S_ISDIR(st.st_mode)) {
    why->path(path, "is a directory, not a catalog file; give the path of the catalog file itself");
    return LOCALERR_NOT_A_CATALOG;
  }
  if (!S_ISREG(st.st_mode)) {
    why->path(path, "is not a regular file, so not a catalog; give the path of a catalog file");
    return LOCALERR_NOT_A_CATALOG;
  }
  out->size = static_cast<uint64_t>(st.st_size);
  out->empty = st.st_size == 0;
  TextBuf dir;
  if (!directory_of(path, &dir)) return LOCALERR_NO_MEMORY;
  // The directory counts too, because SQLite creates its journal, -wal and -shm files beside the
  // catalog.
  out->writable = access(path, W_OK) == 0 && access(dir.text(), W_OK) == 0;
  if (out->empty) return 0;

  unsigned char header[100];
  ssize_t n = pread(file.fd, header, sizeof header, 0);
  if (n < 0) {
    why->path(path, "cannot read the catalog (%s)", strerror(errno));
    return LOCALERR_SYSTEM;
  }
  // The 16 bytes compared include the literal's terminating null, which is part of the signature.
  if (n < static_cast<ssize_t>(sizeof header) || memcmp(header, "SQLite format 3", 16) != 0) {
    why->path(path, "not a catalog file (not an SQLite database); give the path of a catalog built by "
                    "`trackfind catalog import`");
    return LOCALERR_NOT_A_CATALOG;
  }
  uint32_t page_size = be16(header + 16);
  // 65536 does not fit in the 16-bit field, so the format stores it as 1.
  if (page_size == 1) page_size = 65536;
  out->wal = header[18] == 2 || header[19] == 2;
  out->schema_version = be32(header + 60);
  // The page count in the header is trusted only when it was written with
  // the last change (the two counters agree).
  uint64_t pages = be32(header + 28);
  // Ten pages of 4096 bytes need 40960, so a file of 36864 is reported as cut short; a longer file
  // passes. The product is taken in 64 bits and cannot wrap.
  if (be32(header + 92) == be32(header + 24) && pages && page_size >= 512 &&
      pages * page_size > out->size) {
    why->path(path,
              "the catalog is damaged: the file is cut short (%llu of %llu bytes); copy it again or rebuild it "
              "from its JSON",
              static_cast<unsigned long long>(out->size), static_cast<unsigned long long>(pages * page_size));
    return LOCALERR_DAMAGED;
  }
  TextBuf wal;
  wal.append(path);
  wal.append("-wal");
  if (!wal.ok()) return LOCALERR_NO_MEMORY;
  struct stat ws;
  // An absent log and one of 0 bytes both count as nothing pending.
  out->wal_pending = stat(wal.text(), &ws) == 0 && ws.st_size > 0;
  return 0;
}

// Needs a probe that local_probe filled with success for the same path. The outputs are set only
// when 0 is returned.
quelt_error_t local_read_name(const char* path, const LocalProbe& probe, char** out_name, int* out_flags,
                              LocalMessage* why) {
  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  TextBuf name;
  // A missing or empty file also comes this way, since its wal is false; without a create flag,
  // opening a missing one fails instead of making it.
  if (probe.writable || !probe.wal) {
    name.append(path);
  } else if (probe.wal_pending) {
    // Changes still in the log would be skipped by an immutable open.
    why->path(path,
              "the catalog is on storage that cannot be written and its last changes are still in its -wal file; "
              "open it once where it can be written (`trackfind catalog create`) to fold them in");
    return LOCALERR_READ_ONLY;
  } else {
    // "file:" URI with immutable=1; the characters a URI gives meaning to
    // are escaped, and an absolute path gets an empty authority so that
    // "//x" stays a path.
    name.append(path[0] == '/' ? "file://" : "file:");
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
      if (*p == '%' || *p == '?' || *p == '#' || *p < 0x21 || *p == 0x7F) {
        name.appendf("%%%02X", *p);
      } else {
        name.append(reinterpret_cast<const char*>(p), 1);
      }
    }
    name.append("?immutable=1");
    // Makes SQLite read the name as a URI, without which the immutable parameter could be taken as
    // part of the file name.
    flags |= SQLITE_OPEN_URI;
  }
  if (!name.ok()) return LOCALERR_NO_MEMORY;
  *out_name = name.release();
  *out_flags = flags;
  return 0;
}
