// The slots of "_quelt_stats2_interface" and the module state they share:
// sessions and events are built in memory (host memory) and, when
// committed, appended to the statistics file's event journal, one record
// per event (store.cpp folds the journal into the file).
//
// Every slot runs under the module mutex: it guards the store's connection,
// the list of sessions and their events, and the handle checks (a handle is
// checked and used without another thread freeing it in between).
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "quelt_host_interfaces.h"
#include "stats_internal.h"
#include "stats_module.h"

namespace {

// Bounds that keep a hostile caller from growing an event or a session
// without end.
constexpr uint32_t kMaxEventText = 1u << 20; /* bytes of keys, values and items */
// The check in add_entry refuses an entry once this many are held. Doubling from 16 reaches 65536
// exactly, so the entry array never grows past the limit.
constexpr uint32_t kMaxEventEntries = 65536;
// Compared in event_commit after a write has failed: 10000 waiting events are kept, and a commit
// that would leave 10001 gives its own event up.
constexpr uint32_t kMaxPending = 10000; /* unwritten events kept per session */

}  // namespace

// The local static is built on first use, and C++ guarantees that this happens once even when
// threads race. The mutex inside it guards everything after that.
StatsModuleState& stats_state() {
  static StatsModuleState state;
  return state;
}

namespace {

quelt_error_t check_session(StatsModuleState& s, quelt_stats_session handle, StatsSession** out, StatsMessage* why) {
  if (!handle) {
    why->set("no statistics session given");
    return STATSERR_INVALID_ARG;
  }
  // A handle is the address of the session itself, so it is validated before the cast and never
  // dereferenced while in doubt. Before the start and after the stop there is no handle manager,
  // and every handle counts as not live.
  if (!s.handles || s.handles->handle_validate(handle, kStatsSessionTag) != 0) {
    why->set("the statistics session is not live (ended, or never begun); begin a new session");
    return STATSERR_INVALID_HANDLE;
  }
  *out = reinterpret_cast<StatsSession*>(handle);
  return 0;
}

quelt_error_t check_event(StatsModuleState& s, quelt_stats_event handle, StatsEvent** out, StatsMessage* why) {
  if (!handle) {
    why->set("no statistics event given");
    return STATSERR_INVALID_ARG;
  }
  // close_event releases the handle, so an event that was committed fails here even while its
  // memory still waits in the session's list.
  if (!s.handles || s.handles->handle_validate(handle, kStatsEventTag) != 0) {
    why->set("the statistics event is not live (already committed, its session ended, or never created); "
             "create a new event");
    return STATSERR_INVALID_HANDLE;
  }
  *out = reinterpret_cast<StatsEvent*>(handle);
  return 0;
}

quelt_error_t check_user(StatsModuleState& s, quelt_user_handle user, StatsMessage* why) {
  if (!user) {
    why->set("no user handle given");
    return STATSERR_INVALID_ARG;
  }
  // The handle manager is used without a null test, so callers check s.store first. The start sets
  // both under the mutex and the stop clears both.
  if (s.handles->user_handle_validate(user) != 0) {
    why->set("the user handle is not a live user of the manager");
    return STATSERR_INVALID_HANDLE;
  }
  return 0;
}

bool missing(const char* text) { return !text || !*text; }

// Appends `text` with its NUL to the event's arena and writes its offset.
bool append_text(StatsEvent* event, const char* text, uint32_t* out_offset) {
  size_t length = strlen(text) + 1;
  // Comparing with the room left avoids a sum that could overflow, as text_size never exceeds the
  // limit. With 1048570 bytes used, 6 are left: five letters and their NUL fit, six letters do
  // not.
  if (length > kMaxEventText - event->text_size) return false;
  uint32_t need = event->text_size + static_cast<uint32_t>(length);
  if (need > event->text_capacity) {
    // Capacity doubles from 512: a need of 1300 bytes gives 2048. The limit is itself a power of
    // two, so the doubling stops there at the latest.
    uint32_t capacity = event->text_capacity ? event->text_capacity : 512;
    while (capacity < need) capacity *= 2;
    // The result goes to a separate pointer because a failed realloc leaves the old block valid
    // and still owned by the event. A successful one may move the text, which is why entries hold
    // offsets and not pointers.
    char* grown = static_cast<char*>(mem_realloc(event->text, capacity));
    if (!grown) return false;
    event->text = grown;
    event->text_capacity = capacity;
  }
  mem_copy(event->text + event->text_size, text, length);
  *out_offset = event->text_size;
  event->text_size = need;
  return true;
}

// Makes room only. The entry counts once add_entry raises entry_count, so a failure after this
// call leaves just spare capacity.
bool reserve_entry(StatsEvent* event) {
  if (event->entry_count < event->entry_capacity) return true;
  uint32_t capacity = event->entry_capacity ? event->entry_capacity * 2 : 16;
  void* grown = mem_realloc(event->entries, sizeof(StatsEntry) * capacity);
  if (!grown) return false;
  event->entries = static_cast<StatsEntry*>(grown);
  event->entry_capacity = capacity;
  return true;
}

// Adds one key or item; on failure the event is as it was.
quelt_error_t add_entry(StatsEvent* event, uint32_t number, const char* key, const char* value, const char* matched,
                        StatsMessage* why) {
  if (event->entry_count >= kMaxEventEntries) {
    why->set("the statistics event already holds %u keys and items; commit it", kMaxEventEntries);
    return STATSERR_INVALID_ARG;
  }
  // The 3 allows a NUL for each of three texts, even when there is no matched one: key "abc" with
  // value "7" counts as 7 bytes and stores 6. Checking the whole first means that a failure
  // further down can only be lack of memory.
  size_t total = strlen(key) + strlen(value) + (matched ? strlen(matched) : 0) + 3;
  if (total > kMaxEventText - event->text_size) {
    why->set("the statistics event would hold more than %u bytes of text; commit it", kMaxEventText);
    return STATSERR_INVALID_ARG;
  }
  uint32_t saved = event->text_size;
  // A missing matched text needs its own marker, since 0 is a real offset: the lookup place is
  // stored there.
  StatsEntry entry{number, 0, 0, kNoText};
  bool ok = reserve_entry(event) && append_text(event, key, &entry.key) && append_text(event, value, &entry.value) &&
            (!matched || append_text(event, matched, &entry.matched));
  if (!ok) {
    // Drops any text already appended for this entry by moving the end back. A buffer that grew
    // stays grown.
    event->text_size = saved;
    why->set("out of memory");
    return STATSERR_NO_MEMORY;
  }
  event->entries[event->entry_count++] = entry;
  return 0;
}

// Frees memory only. The caller must already have released the handle, and must have unlinked the
// event unless the whole session is going.
void free_event(StatsEvent* event) {
  mem_free(event->text);
  mem_free(event->entries);
  mem_free(event);
}

void unlink_event(StatsEvent* event) {
  StatsSession* session = event->session;
  (event->prev ? event->prev->next : session->first) = event->next;
  (event->next ? event->next->prev : session->last) = event->prev;
  // The session's count covers closed events only, so unlinking an open one must not lower it.
  if (event->pending) --session->pending;
}

// Turns an open event into one waiting to be written.
void close_event(StatsModuleState& s, StatsEvent* event, StatsClosedBy by) {
  // Call this only on an open event; a second call would release the handle twice and count the
  // event twice. The event stays in the session's list, so callers may close events while walking
  // it.
  s.handles->handle_release(event);
  event->tag = 0;
  event->pending = true;
  event->closed_by = by;
  // Records when the event was closed, which can be well before a write succeeds.
  event->committed_ms = stats_now_ms();
  ++event->session->pending;
}

void unlink_session(StatsModuleState& s, StatsSession* session) {
  (session->prev ? session->prev->next : s.sessions) = session->next;
  if (session->next) session->next->prev = session->prev;
}

void link_session(StatsModuleState& s, StatsSession* session) {
  // New sessions go to the front, so stats_drain_all meets the newest first. prev is not set here
  // and must already be null, which the zero fill in session_begin provides.
  session->next = s.sessions;
  if (s.sessions) s.sessions->prev = session;
  s.sessions = session;
}

}  // namespace

// Writes closed events in the order they were created and passes over open ones. With A closed, B
// open and C closed, A and C are written and freed while B stays. After a refused write, that
// event and the later ones stay in the list for the next call.
quelt_error_t stats_session_drain(StatsModuleState& s, StatsSession* session, StatsMessage* why) {
  quelt_error_t first = 0;
  for (StatsEvent* event = session->first; event;) {
    // Read before the write, because a written event is freed.
    StatsEvent* next = event->next;
    if (event->pending) {
      quelt_error_t rc = stats_store_append_event(s.store, session->number, event, why);
      if (rc == 0) {
        unlink_event(event);
        free_event(event);
      } else {
        if (!first) first = rc;
        // The file refuses writes for now: the later events wait too.
        break;
      }
    }
    event = next;
  }
  // The end record follows only when no event is left to write, so it cannot precede one of its
  // own events. The flag keeps a later drain from writing it twice.
  if (first == 0 && session->ended && !session->end_written) {
    first = stats_store_session_end(s.store, session->number, why);
    if (first == 0) session->end_written = true;
  }
  return first;
}

// Whatever is still in the list is dropped unwritten, so drain first, or count the loss as the
// stop does.
void stats_session_free(StatsModuleState& s, StatsSession* session) {
  for (StatsEvent* event = session->first; event;) {
    StatsEvent* next = event->next;
    // Closed events and ended sessions gave up their handles earlier; only those still open have
    // one to release.
    if (!event->pending) s.handles->handle_release(event);
    free_event(event);
    event = next;
  }
  if (!session->ended) s.handles->handle_release(session);
  unlink_session(s, session);
  mem_free(session);
}

// A failing session does not stop the others, and the first error is returned. Sessions that have
// ended and are fully written are freed here, which is how those kept by a failed session_end
// finally go.
quelt_error_t stats_drain_all(StatsModuleState& s, StatsMessage* why) {
  quelt_error_t first = 0;
  for (StatsSession* session = s.sessions; session;) {
    StatsSession* next = session->next;
    quelt_error_t rc = stats_session_drain(s, session, why);
    if (rc == 0 && session->ended) stats_session_free(s, session);
    if (rc && !first) first = rc;
    session = next;
  }
  return first;
}

namespace {

quelt_error_t session_begin(quelt_user_handle user, const char* module_name, quelt_stats_session* out_session) {
  StatsModuleState& s = stats_state();
  StatsMessage why;
  std::lock_guard<std::mutex> lock(s.mutex);
  quelt_error_t rc = 0;
  if (!s.store) {
    why.set("the statistics module is not started (quelt_stats_start)");
    rc = STATSERR_NOT_INITED;
  } else if (missing(module_name) || !out_session) {
    why.set(missing(module_name) ? "no module name given for the statistics session" : "no out pointer given");
    rc = STATSERR_INVALID_ARG;
  } else {
    rc = check_user(s, user, &why);
  }
  if (rc) return stats_finish(rc, "stats_session_begin", &why);
  // Events of sessions already ended that could not be written yet go
  // first.
  StatsMessage ignored;
  // The result is ignored so that an old refusal does not block a new session. The separate
  // message matters because StatsMessage keeps its first text: sharing it would hide the reason
  // for a later failure here.
  stats_drain_all(s, &ignored);
  auto* session = static_cast<StatsSession*>(mem_alloc(sizeof(StatsSession)));
  if (!session) {
    why.set("out of memory");
    return stats_finish(STATSERR_NO_MEMORY, "stats_session_begin", &why);
  }
  // Stands in for a constructor: null links, no events, nothing pending, not ended.
  mem_fill(session, 0, sizeof *session);
  session->tag = kStatsSessionTag;
  rc = s.handles->handle_register(s.module, session, kStatsSessionTag, nullptr);
  if (rc) {
    mem_free(session);
    why.set(QUELT_CODE(rc) == QUELT_CODE_NO_MEMORY ? "out of memory"
                                                    : "the manager refused to register the statistics session");
    return stats_finish(QUELT_CODE(rc) == QUELT_CODE_NO_MEMORY ? STATSERR_NO_MEMORY : STATSERR_NOT_INITED,
                        "stats_session_begin", &why);
  }
  rc = stats_store_session_begin(s.store, module_name, &session->number, &why);
  if (rc) {
    // The session is not in the list yet, so it is undone by hand. stats_session_free would unlink
    // it and, with a null prev, overwrite the head of the list.
    s.handles->handle_release(session);
    mem_free(session);
    return stats_finish(rc, "stats_session_begin", &why);
  }
  link_session(s, session);
  *out_session = reinterpret_cast<quelt_stats_session>(session);
  return 0;
}

quelt_error_t session_end(quelt_stats_session handle) {
  StatsModuleState& s = stats_state();
  StatsMessage why;
  std::lock_guard<std::mutex> lock(s.mutex);
  StatsSession* session = nullptr;
  if (quelt_error_t rc = check_session(s, handle, &session, &why)) return stats_finish(rc, "stats_session_end", &why);
  // An event left open is written as it stands: what it holds happened.
  for (StatsEvent* event = session->first; event; event = event->next) {
    if (!event->pending) close_event(s, event, StatsClosedBy::SessionEnd);
  }
  // The handle is gone before the write is tried, so the session is over for the caller even when
  // an error is returned.
  s.handles->handle_release(session);
  session->tag = 0;
  // Must be set before the drain, which writes the end record only for ended sessions, and before
  // the free, which would otherwise release the handle again.
  session->ended = true;
  quelt_error_t rc = stats_session_drain(s, session, &why);
  if (rc == 0) {
    stats_session_free(s, session);
    return 0;
  }
  // Kept (without a handle) until a later flush, begin or the stop can
  // write what is left.
  return stats_finish(rc, "stats_session_end", &why);
}

quelt_error_t event_create(quelt_stats_session handle, const char* lookup_place, const char* kind,
                           quelt_stats_event* out_event) {
  StatsModuleState& s = stats_state();
  StatsMessage why;
  std::lock_guard<std::mutex> lock(s.mutex);
  StatsSession* session = nullptr;
  quelt_error_t rc = check_session(s, handle, &session, &why);
  if (rc == 0 && (missing(lookup_place) || missing(kind) || !out_event)) {
    why.set(!out_event ? "no out pointer given" : "no lookup place or kind given for the statistics event");
    rc = STATSERR_INVALID_ARG;
  }
  // Together the two texts stay far below the event's text limit, so a failed append further down
  // can only mean lack of memory.
  if (rc == 0 && (strlen(lookup_place) > 4096 || strlen(kind) > 4096)) {
    why.set("the lookup place or kind is longer than 4096 bytes");
    rc = STATSERR_INVALID_ARG;
  }
  if (rc) return stats_finish(rc, "stats_event_create", &why);
  auto* event = static_cast<StatsEvent*>(mem_alloc(sizeof(StatsEvent)));
  if (event) {
    mem_fill(event, 0, sizeof *event);
    // The offset is not kept: in a fresh event the first text lands at 0, so the lookup place must
    // remain the first append.
    uint32_t place = 0;
    if (!append_text(event, lookup_place, &place) || !append_text(event, kind, &event->kind)) {
      free_event(event);
      event = nullptr;
    }
  }
  if (!event) {
    why.set("out of memory");
    return stats_finish(STATSERR_NO_MEMORY, "stats_event_create", &why);
  }
  event->tag = kStatsEventTag;
  event->session = session;
  // Registered before it is linked, so a refusal needs nothing more than freeing the event.
  rc = s.handles->handle_register(s.module, event, kStatsEventTag, nullptr);
  if (rc) {
    free_event(event);
    why.set("out of memory");
    return stats_finish(STATSERR_NO_MEMORY, "stats_event_create", &why);
  }
  // Events join at the tail, which gives the drain its order of creation.
  event->prev = session->last;
  (session->last ? session->last->next : session->first) = event;
  session->last = event;
  *out_event = reinterpret_cast<quelt_stats_event>(event);
  return 0;
}

quelt_error_t event_set(quelt_stats_event handle, const char* key, const char* value) {
  StatsModuleState& s = stats_state();
  StatsMessage why;
  std::lock_guard<std::mutex> lock(s.mutex);
  StatsEvent* event = nullptr;
  quelt_error_t rc = check_event(s, handle, &event, &why);
  // An empty value is accepted; only a null one is refused. The key must not be empty.
  if (rc == 0 && (missing(key) || !value)) {
    why.set(missing(key) ? "no key given for the statistics event" : "no value given for key %s", key);
    rc = STATSERR_INVALID_ARG;
  }
  // Number 0 marks a plain key, as opposed to an item. Earlier entries are not searched, so
  // setting a key twice stores two entries.
  if (rc == 0) rc = add_entry(event, 0, key, value, nullptr, &why);
  return rc ? stats_finish(rc, "stats_event_set", &why) : 0;
}

quelt_error_t event_add_item(quelt_stats_event handle, uint32_t item_number, const char* key, const char* identifier,
                             const char* matched_track) {
  StatsModuleState& s = stats_state();
  StatsMessage why;
  std::lock_guard<std::mutex> lock(s.mutex);
  StatsEvent* event = nullptr;
  quelt_error_t rc = check_event(s, handle, &event, &why);
  // Item number 0 is refused because it would read as a plain key. An empty matched track is
  // stored as empty text, while null is stored as none.
  if (rc == 0 && (item_number == 0 || missing(key) || missing(identifier))) {
    why.set(item_number == 0 ? "item numbers count from 1"
                             : "an item needs a key and an identifier (the matched track may be none)");
    rc = STATSERR_INVALID_ARG;
  }
  if (rc == 0) rc = add_entry(event, item_number, key, identifier, matched_track, &why);
  return rc ? stats_finish(rc, "stats_event_add_item", &why) : 0;
}

quelt_error_t event_commit(quelt_stats_event handle) {
  StatsModuleState& s = stats_state();
  StatsMessage why;
  std::lock_guard<std::mutex> lock(s.mutex);
  StatsEvent* event = nullptr;
  if (quelt_error_t rc = check_event(s, handle, &event, &why)) return stats_finish(rc, "stats_event_commit", &why);
  StatsSession* session = event->session;
  // From here the handle is dead whatever is returned, so a caller must not commit the same event
  // again after an error.
  close_event(s, event, StatsClosedBy::Commit);
  // Tries all closed events of the session, so the error may come from one committed earlier.
  quelt_error_t rc = stats_session_drain(s, session, &why);
  if (rc == 0) return 0;
  // Before a commit at most 10000 events wait, so a count above that means this drain wrote
  // nothing. The event is therefore still in the list, and can be unlinked and freed below.
  if (session->pending <= kMaxPending) {
    StatsMessage kept;
    kept.set("%s; the event is kept and written at the session's next commit, the flush or the session's end",
             why.text());
    return stats_finish(rc, "stats_event_commit", &kept);
  }
  // The file has refused writes for a long while: give up this event
  // rather than grow without end.
  unlink_event(event);
  free_event(event);
  StatsMessage lost;
  lost.set("%s (%u events already wait to be written; this one is given up)", why.text(), kMaxPending);
  return stats_finish(rc, "stats_event_commit", &lost);
}

quelt_error_t flush(quelt_user_handle user) {
  StatsModuleState& s = stats_state();
  StatsMessage why;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.store) {
    why.set("the statistics module is not started (quelt_stats_start)");
    return stats_finish(STATSERR_NOT_INITED, "stats_flush", &why);
  }
  quelt_error_t rc = check_user(s, user, &why);
  // Open events are not touched by a flush. The sync is reached only when every closed event was
  // written.
  if (rc == 0) rc = stats_drain_all(s, &why);
  if (rc == 0) rc = stats_store_sync(s.store, &why);
  return rc ? stats_finish(rc, "stats_flush", &why) : 0;
}

}  // namespace

// Filled by position, so a slot must keep its place. The start registers this table with its size.
const quelt_stats2_interface kStatsInterface = {
    /* 0 interface_release: filled by the host */ nullptr,
    /* 1 */ session_begin,
    /* 2 */ nullptr,
    /* 3 */ session_end,
    /* 4 */ event_create,
    /* 5 */ event_set,
    /* 6 */ event_add_item,
    /* 7 */ event_commit,
    /* 8 */ flush,
};

void StatsMessage::set(const char* format, ...) {
  // The first message wins, so the cause set deep in a call survives a more general text set later
  // by a caller.
  if (!empty()) return;
  va_list args;
  va_start(args, format);
  vsnprintf(text_, sizeof text_, format, args);
  va_end(args);
}

void StatsMessage::path(const char* path, const char* format, ...) {
  if (!empty()) return;
  int n = snprintf(text_, sizeof text_, "%.300s: ", path ? path : "(no path)");
  // snprintf returns the length it wanted to write. Stopping here when that fills the buffer keeps
  // the size passed below from wrapping around.
  if (n < 0 || static_cast<size_t>(n) >= sizeof text_) return;
  va_list args;
  va_start(args, format);
  // Continues over the prefix's NUL: a path of 20 bytes gives n = 22, and the text starts at
  // offset 22.
  vsnprintf(text_ + n, sizeof text_ - static_cast<size_t>(n), format, args);
  va_end(args);
}

// Hands the code back unchanged, so callers can return the call directly. The interface slots skip
// it on success, while quelt_stats_start also passes 0 through it.
quelt_error_t stats_finish(quelt_error_t code, const char* api, StatsMessage* message, char* out, uint32_t out_size) {
  if (QUELT_IS_ERROR(code) && message->empty()) {
    if (QUELT_CODE(code) == QUELT_CODE_NO_MEMORY) {
      message->set("out of memory");
    } else {
      message->set("%s failed (0x%08X)", api, code);
    }
  }
  // The text goes through "%s" because it may contain percent signs, for example from a path or
  // key.
  if (out && out_size) snprintf(out, out_size, "%s", message->text());
  host_errorinfo_set(code, code, api, message->empty() ? nullptr : message->text());
  return code;
}
