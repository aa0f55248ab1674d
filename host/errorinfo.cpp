// Per-thread error records. The texts are the host's own copies in
// ordinary memory: a record outlives the calls that wrote it and must not
// show up in the counted allocations of modules or applications.
#include "errorinfo.h"

#include <stdlib.h>
#include <string.h>

#include "quelt_host.h"
#include "host_tables.h"
#include "quelt_manager.h"

namespace {

// Copy of `text` (null stays null; no memory gives null as well, so a
// record never fails to be written).
char* plain_dup(const char* text, size_t length) {
  // `length` leaves out the terminator, so "abc" with length 3 takes 4 bytes. `text` itself is not
  // tested here, so callers must check for null first.
  char* p = static_cast<char*>(malloc(length + 1));
  if (!p) return nullptr;
  memcpy(p, text, length);
  p[length] = '\0';
  return p;
}

// Owns both texts of one thread's record: set() frees the previous pair and the destructor frees
// the last pair when the thread ends. Copying is deleted because two records holding the same
// pointers would free them twice.
class ThreadRecord {
 public:
  ThreadRecord() = default;
  ~ThreadRecord() { clear_texts(); }
  ThreadRecord(const ThreadRecord&) = delete;
  ThreadRecord& operator=(const ThreadRecord&) = delete;

  // Takes ownership of `api_name` and `message` (malloc'd or null).
  void set(quelt_error_t code, quelt_error_t source_code, char* api_name, char* message) {
    // The old texts are freed before the new pointers are stored, so neither argument may be a
    // pointer the record already holds. Both callers pass fresh copies.
    clear_texts();
    info_.code = code;
    info_.source_code = source_code;
    info_.api_name = api_name;
    info_.message = message;
  }
  // Hands out the record itself, not a snapshot: the next set() on this thread changes the fields
  // and frees the texts behind the pointer.
  const quelt_manager_errorinfo* info() const { return &info_; }

 private:
  void clear_texts() {
    free(const_cast<char*>(info_.api_name));
    free(const_cast<char*>(info_.message));
    // Nulling the pointers keeps a later clear from freeing them again; free(nullptr) does
    // nothing.
    info_.api_name = nullptr;
    info_.message = nullptr;
  }

  quelt_manager_errorinfo info_ = {};
};

thread_local ThreadRecord t_record;

}  // namespace

quelt_error_t host_errorinfo_record(quelt_error_t code, quelt_error_t source_code,
                                    const char* api_name, const char* message) {
  // Both copies exist before set() frees the old texts, so a caller may pass strings taken from
  // the current record.
  char* api = api_name ? plain_dup(api_name, strlen(api_name)) : nullptr;
  char* msg = message ? plain_dup(message, strlen(message)) : nullptr;
  t_record.set(code, source_code, api, msg);
  // Success is returned even if a copy failed; the codes are stored and that text reads as null.
  return QUELT_SUCCESS;
}

quelt_error_t host_errorinfo_record_formatted(quelt_error_t code, quelt_error_t source_code,
                                              const char* api_name, const char* format,
                                              const char* argument) {
  if (!format) return host_errorinfo_record(code, source_code, api_name, nullptr);
  const char* arg = argument ? argument : "";
  // The format never goes through printf: "100% of %s" with "x" gives "100% of x", and a second
  // "%s" stays literal.
  const char* hole = strstr(format, "%s");
  char* msg;
  if (!hole) {
    msg = plain_dup(format, strlen(format));
  } else {
    // For "no %s here" and "key", head is 3, arg_len 3 and tail 5, so 12 bytes are allocated with
    // the terminator.
    size_t head = static_cast<size_t>(hole - format);
    size_t arg_len = strlen(arg);
    size_t tail = strlen(hole + 2);
    msg = static_cast<char*>(malloc(head + arg_len + tail + 1));
    if (msg) {
      memcpy(msg, format, head);
      memcpy(msg + head, arg, arg_len);
      // Skips the two characters of "%s"; tail + 1 brings the format's terminator along.
      memcpy(msg + head + arg_len, hole + 2, tail + 1);
    }
  }
  char* api = api_name ? plain_dup(api_name, strlen(api_name)) : nullptr;
  t_record.set(code, source_code, api, msg);
  return QUELT_SUCCESS;
}

extern "C" {

quelt_error_t host_errorinfo_set(quelt_error_t code, quelt_error_t source_code,
                                 const char* api_name, const char* message) {
  return host_errorinfo_record(code, source_code, api_name, message);
}

// Never null: a thread that has recorded nothing gets zero codes and null texts.
const quelt_manager_errorinfo* quelt_manager_errorinfo_get(void) { return t_record.info(); }

}  // extern "C"

namespace {

quelt_error_t errorinfo_set(quelt_error_t code, quelt_error_t source_code, const char* api_name,
                            const char* message) {
  return host_errorinfo_record(code, source_code, api_name, message);
}

quelt_error_t errorinfo_set_formatted(quelt_error_t code, quelt_error_t source_code,
                                      const char* api_name, const char* format,
                                      const char* argument) {
  return host_errorinfo_record_formatted(code, source_code, api_name, format, argument);
}

}  // namespace

const quelt_errorinfo_interface kHostErrorinfoInterface = {
    /* interface_release */ nullptr,
    /* errorinfo_set */ errorinfo_set,
    /* errorinfo_set_formatted */ errorinfo_set_formatted,
};
