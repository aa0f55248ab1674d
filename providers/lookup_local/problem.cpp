// LocalMessage and the messages of catalog failures.
#include "problem.h"

#include <sqlite3.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "catalog.h"
#include "local_internal.h"
#include "quelt_host.h"

// Builds the text of a failure and carries it out to the caller. The first message written stays:
// both writers return at once when one is present, so the detail noted nearest the cause outlives
// the general ones added further up. A catalog failure is turned into a message and a result code,
// and local_finish then supplies a default text if none was set, copies it to the caller's buffer
// and records it with the host.
void LocalMessage::set(const char* format, ...) {
  if (!empty()) return;
  va_list args;
  va_start(args, format);
  vsnprintf(text_, sizeof text_, format, args);
  va_end(args);
}

void LocalMessage::path(const char* path, const char* format, ...) {
  if (!empty()) return;
  char shown[200];
  int n = snprintf(text_, sizeof text_, "%s: ", local_show_path(path, shown, sizeof shown));
  // A prefix that fills the buffer stands alone, cut short; going on would put the write position
  // past the end.
  if (n < 0 || static_cast<size_t>(n) >= sizeof text_) return;
  va_list args;
  va_start(args, format);
  vsnprintf(text_ + n, sizeof text_ - static_cast<size_t>(n), format, args);
  va_end(args);
}

// The result may be `path` itself, a literal or `buffer`, so use the returned pointer and keep
// `path` alive as long as it. A 300-byte ASCII path becomes its first 48 bytes, "..." and its last
// 100: 151 bytes and the terminator.
const char* local_show_path(const char* path, char* buffer, size_t size) {
  if (!path) return "(no path)";
  size_t length = strlen(path);
  constexpr size_t kHead = 48, kTail = 100;
  if (length <= kHead + kTail + 16 || size < kHead + kTail + 8) return path;
  // Cut only before the first byte of a character, never inside one.
  auto starts_char = [](unsigned char c) { return (c & 0xC0) != 0x80; };
  size_t head = kHead;
  while (head > 0 && !starts_char(static_cast<unsigned char>(path[head]))) --head;
  size_t tail = length - kTail;
  while (tail < length && !starts_char(static_cast<unsigned char>(path[tail]))) ++tail;
  snprintf(buffer, size, "%.*s...%s", static_cast<int>(head), path, path + tail);
  return buffer;
}

quelt_error_t local_record(quelt_error_t code, const char* api, const LocalMessage* message) {
  host_errorinfo_set(code, code, api, message && !message->empty() ? message->text() : nullptr);
  return code;
}

// `message` must not be null here, though local_record accepts that. The default text has to be
// set before the copy and the record, so that both carry it.
quelt_error_t local_finish(quelt_error_t code, const char* api, LocalMessage* message, char* out, uint32_t out_size) {
  if (QUELT_IS_ERROR(code) && message->empty()) {
    if (QUELT_CODE(code) == QUELT_CODE_NO_MEMORY) {
      message->set("out of memory");
    } else {
      message->set("%s failed (0x%08X)", api, code);
    }
  }
  local_copy_message(*message, out, out_size);
  return local_record(code, api, message);
}

void local_copy_message(const LocalMessage& message, char* out, uint32_t out_size) {
  if (out && out_size) snprintf(out, out_size, "%s", message.text());
}

quelt_error_t local_catalog_failure(const char* path, int sqlite_rc, const char* sqlite_text, LocalMessage* message) {
  const char* why = sqlite_text && *sqlite_text ? sqlite_text : sqlite3_errstr(sqlite_rc);
  // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT (517) is handled as SQLITE_BUSY (5).
  switch (sqlite_rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      message->path(path, "the catalog is damaged (%s); run `trackfind catalog check`, and rebuild it from its JSON",
                    why);
      return LOCALERR_DAMAGED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      message->path(path, "the catalog is locked by another program (an import?); try again when it has finished");
      return LOCALERR_BUSY;
    case SQLITE_READONLY:
      message->path(path,
                    "the catalog cannot be written (%s); use a copy in a place you can write, or ask its owner", why);
      return LOCALERR_READ_ONLY;
    case SQLITE_NOMEM:
      message->path(path, "out of memory");
      return LOCALERR_NO_MEMORY;
    case SQLITE_FULL:
      message->path(path, "the disk is full (%s); free some space and try again", why);
      return LOCALERR_SYSTEM;
    case SQLITE_CANTOPEN:
      message->path(path, "cannot open the catalog (%s)", why);
      return LOCALERR_SYSTEM;
    default:
      message->path(path, "the catalog could not be read or written (%s)", why);
      return local_sqlite_result(sqlite_rc);
  }
}
