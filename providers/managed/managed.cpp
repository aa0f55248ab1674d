// The managed lookup provider: its counted start, the lookup handle, the
// execute that writes each request as a payload into the spool, and the
// hand-over of a service's answer to the module's managed response table.
#include <strings.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corx_utils.h"
#include "managed_internal.h"
#include "quelt_lookup_interface.h"
#include "spool.h"
#include "wire.h"

namespace managed {

using nlohmann::json;

// Makes foreign text fit for a one-line message: control bytes are dropped, and text past 200
// bytes is cut with "...". The cut waits for a byte that does not continue a UTF-8 character, so a
// two-byte character starting at byte 199 is kept whole and 201 bytes precede the dots. Exactly
// 200 plain letters come back uncut.
std::string shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= 200 && (c & 0xC0) != 0x80) {
      out += "...";
      break;
    }
    if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
  }
  return out;
}

// Stops at the first bad entry and describes it in why, which stays untouched when the result is
// true. An empty array passes.
bool pairs_ok(const json& pairs, const char* what, std::string* why) {
  if (!pairs.is_array()) {
    *why = std::string(what) + " is not an array of [key, text] pairs";
    return false;
  }
  for (const json& p : pairs) {
    // The types are settled first because get_ref below throws when the value is not a string.
    if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string()) {
      *why = std::string(what) + " holds an entry that is not a [key, text] pair of strings";
      return false;
    }
    const std::string& key = p[0].get_ref<const std::string&>();
    const std::string& text = p[1].get_ref<const std::string&>();
    // The key is checked before the text, so the message about a bad text can quote it.
    if (!online_wire::key_ok(key)) {
      *why = std::string(what) + " holds a key that is not 1 to 128 printable ASCII bytes";
      return false;
    }
    // A JSON string may hold a zero byte, while the UTF-8 check gets a C string and sees nothing
    // after it. Zero bytes are therefore refused before that check.
    if (text.size() > online_wire::kMaxTextBytes || text.find('\0') != std::string::npos ||
        !corx_string_is_valid_utf8(text.c_str())) {
      *why = std::string(what) + " holds a text of " + shown(key) + " that is not UTF-8 of at most 1 MiB";
      return false;
    }
  }
  return true;
}

// Accepts exactly "0x" and eight hex digits, in either letter case. Each digit shifts the value by
// four bits: "0x0000001A" reaches 1, then 1 * 16 + 10 = 26. On failure out is left as it was.
bool parse_code(const json& text, quelt_error_t* out) {
  if (!text.is_string()) return false;
  const std::string& s = text.get_ref<const std::string&>();
  if (s.size() != 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  quelt_error_t v = 0;
  for (size_t i = 2; i < s.size(); ++i) {
    char c = s[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<quelt_error_t>(d);
  }
  *out = v;
  return true;
}

// The counterpart of parse_code: 26 becomes "0x0000001A", always padded to eight digits so that
// parse_code takes it back. Ten characters and the terminator fit the buffer.
std::string code_text(quelt_error_t code) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "0x%08X", code);
  return buffer;
}

namespace {

constexpr uint32_t kModuleId = 0x87;
constexpr const char* kModuleName = "quelt_lookup_managed";
constexpr uint32_t kLookupTag = 0x3A4A6ED0u;

constexpr uint32_t kStatusBegin = 8;
constexpr uint32_t kStatusEnd = 9;

constexpr const char* kTypeAlbum = "quelt_lookup_type_album";
constexpr const char* kTypeTextMatch = "quelt_lookup_type_text_match";

using provider_kit::find_pair;
using provider_kit::Pairs;

struct Settings {
  std::string spool_dir;
  quelt_lookup_managed_payload_fn on_payload = nullptr;
  void* on_payload_data = nullptr;
};

// Shared by the lookups and by hand_over. The manager is kept because hand_over asks it for the
// response table when an answer arrives.
struct State {
  const quelt_manager_handle* manager = nullptr;
  Settings settings;
};

// One query of a lookup, written to the spool as a payload of its own. The type also decides, in
// echo_of, how the answer will be judged.
struct Request {
  std::string id, type, tag;
  uint32_t flag = 0;
  Pairs data, options;
};

// Adds nothing to the kit's base, which holds the state, the status callback, the lookup options,
// the requests and the executed mark that execute works with. The tag and package are fixed here
// as template arguments.
struct Lookup : provider_kit::LookupBase<State, Request, kLookupTag, kPkg> {};

provider_kit::Starts<State> g_starts;

Lookup* as_lookup(quelt_lookup_handle h) { return provider_kit::as_lookup<Lookup>(h); }
quelt_error_t check(quelt_lookup_handle h) { return provider_kit::check<Lookup>(h); }
Request* find_request(Lookup* l, const char* id) { return l->find(id); }

// True means the callback asked to abort, which it does by setting the flag to exactly 1. Without
// a callback the answer is false, so the lookup goes on.
bool report(const Lookup* l, uint32_t status, uint64_t value) {
  if (!l->callback) return false;
  quelt_lookup_status s = {static_cast<uint32_t>(sizeof s), status, value, nullptr};
  uint8_t abort = 0;
  l->callback(l->callback_data, &s, &abort);
  return abort == 1;
}

// An array of pairs rather than a JSON object, because it keeps the order of the entries and a key
// that was given twice.
json pairs_json(const Pairs& pairs) {
  json out = json::array();
  for (const auto& p : pairs) out.push_back(json::array({p.first, p.second}));
  return out;
}

// What the service echoes back so the module judges the answer by the
// query's own rules: the texts scored against, the lookup type, the
// result options, and which processor judges the answer.
json echo_of(const Request& r) {
  // The left names are the lookup's data keys, the right ones the echo names that answer_kob reads
  // back through kEcho. A name changed on one side must change on the other too.
  static const std::pair<const char*, const char*> kTexts[] = {
      {"quelt_lookup_data_album_artist", "album_artist"}, {"quelt_lookup_data_track_artist", "track_artist"},
      {"quelt_lookup_data_album_title", "album_title"},   {"quelt_lookup_data_track_title", "track_title"},
      {"quelt_lookup_data_composer", "composer"},
  };
  static const std::pair<const char*, const char*> kOptions[] = {
      {"quelt_lookup_option_result_preferxid", "prefer_xid"},
      {"quelt_lookup_option_result_single", "return_single"},
  };
  json echo = json::object();
  // A lookup is judged as text if it is not an album lookup, has a preset, or carries one of the
  // texts in kTexts. An album lookup with none of these gives "album"; adding an album title turns
  // it into "text". The two result options are echoed without affecting this.
  bool text = r.type != kTypeAlbum || find_pair(r.options, "quelt_lookup_option_preset");
  for (const auto& row : kTexts) {
    if (const std::string* v = find_pair(r.data, row.first)) {
      echo[row.second] = *v;
      text = true;
    }
  }
  for (const auto& row : kOptions) {
    if (const std::string* v = find_pair(r.options, row.first)) echo[row.second] = *v;
  }
  echo["lookup_type"] = r.type;
  echo["response_type"] = text ? "text" : "album";
  return echo;
}

// The spool of a lookup (convention 3 of the header).
bool spool_of(const Lookup* l, std::string* out, std::string* why) {
  const std::string* url = find_pair(l->options, "quelt_lookup_option_serviceurl");
  if (url && url->compare(0, 7, "file://") == 0) {
    *out = url->substr(7);
    if (out->empty() || (*out)[0] != '/') {
      *why = "the service URL \"" + shown(*url) + "\" does not name an absolute directory (file:///path/to/spool)";
      return false;
    }
    return true;
  }
  *out = l->state->settings.spool_dir;
  if (out->empty()) {
    *why = "no spool directory is set: give the query option quelt_queryopt_service_url as file:///path/to/spool "
           "or a spool_dir when starting the managed provider";
    return false;
  }
  return true;
}

// Finds and opens the spool, offers the callback an abort, then writes one payload per request.
// Either every request gets its file or the files already written are removed again. Success is
// reported as kPayloadCreated, not 0, since no answer exists yet.
quelt_error_t execute(Lookup* l) {
  if (l->executed) return record(kCallOrder, "lookup_execute", "a managed lookup is executed once");
  // Set before any work, so an attempt that fails or is aborted also uses up the handle, and the
  // caller needs a new lookup to try again.
  l->executed = true;
  std::string path, why;
  if (!spool_of(l, &path, &why)) return record(kInvalidArg, "lookup_execute", why);
  managed_spool::Dir dir;
  if (!dir.open(path.c_str(), &why)) return record(kNotAvailable, "lookup_execute", why);
  // Asked once the directory is open but before the first payload, so an abort leaves no file
  // behind.
  if (report(l, kStatusBegin, 0)) {
    return record(QUELT_WARN(kPkg, QUELT_CODE_ABORTED), "lookup_execute", "the lookup was aborted by its status callback");
  }
  // The service URL and the network interface concern this side of the exchange and are left out
  // of the payload, whatever their letter case. The other lookup options are copied into every
  // payload.
  Pairs lookup_options;
  for (const auto& p : l->options) {
    if (strcasecmp(p.first.c_str(), "quelt_lookup_option_serviceurl") != 0 &&
        strcasecmp(p.first.c_str(), "quelt_lookup_option_networkintf") != 0) {
      lookup_options.push_back(p);
    }
  }
  // Pairs each payload identifier with its request, for the removal after a failure and for the
  // notifications at the end. The pointers stay good because l->requests does not change during
  // the loop.
  std::vector<std::pair<std::string, const Request*>> written;
  for (const Request& r : l->requests) {
    std::string id;
    if (!managed_spool::new_id(&id)) {
      // Takes back the payloads of the earlier requests, so that a failed execute does not leave
      // the service with part of a lookup.
      for (const auto& w : written) dir.remove(w.first + managed_spool::kPayloadSuffix);
      return record(kSystem, "lookup_execute", "the system gave no random bytes for a payload identifier");
    }
    // The subsystem also gets a field of its own at the top of the payload, empty when the request
    // names none. It remains among the request's options as well.
    const std::string* subsystem = find_pair(r.options, "quelt_lookup_option_managed_subsystem");
    json payload = {{"version", kFormatVersion},
                    {"payload_id", id},
                    {"subsystem", subsystem ? *subsystem : ""},
                    {"options", pairs_json(lookup_options)},
                    {"request",
                     {{"id", r.id},
                      {"type", r.type},
                      {"tag", r.tag},
                      {"flag", r.flag},
                      {"data", pairs_json(r.data)},
                      {"options", pairs_json(r.options)}}},
                    {"echo", echo_of(r)}};
    // dump throws on a string that is not UTF-8, one reason why check_pair tests the texts of data
    // and options when they are added. A failed write is undone for the earlier payloads in the
    // same way as a missing identifier.
    if (!dir.write(id + managed_spool::kPayloadSuffix, payload.dump(2) + "\n", &why)) {
      for (const auto& w : written) dir.remove(w.first + managed_spool::kPayloadSuffix);
      return record(kSystem, "lookup_execute", why);
    }
    written.emplace_back(id, &r);
  }
  const Settings& s = l->state->settings;
  // The notifications wait until the last payload is written. Sent inside the loop, they could
  // announce an identifier whose file is then removed because a later request failed.
  if (s.on_payload) {
    for (const auto& w : written) s.on_payload(s.on_payload_data, w.first.c_str(), w.second->id.c_str());
  }
  // The result is ignored on purpose: the payloads are already in the spool, so there is nothing
  // left to abort.
  report(l, kStatusEnd, 100);
  return record(kPayloadCreated, "lookup_execute",
                std::to_string(written.size()) + " payload(s) written to the spool directory " + path);
}

// ---- the table's slots -----------------------------------------------------

quelt_error_t lookup_create(const void* iface, quelt_lookup_status_fn callback, void* callback_data,
                            quelt_lookup_handle* out) {
  // The current state is looked up at creation. A lookup made while the provider is not started is
  // refused with the message given here.
  return guarded("lookup_create", [&]() -> quelt_error_t {
    return provider_kit::create<Lookup>(iface, g_starts.current(),
                                        "the managed lookup provider is not started (quelt_lookup_managed_start)",
                                        callback, callback_data, out);
  });
}

// The type must match one of the two names exactly, letter case included. Refusing other types
// here means execute has no unsupported request to deal with.
quelt_error_t add_request(quelt_lookup_handle h, const char* type, const char* id, const char* tag, uint32_t flag) {
  return guarded("lookup_add_request", [&]() -> quelt_error_t {
    return provider_kit::add_request<Lookup>(
        h, type, id, tag, flag, "not a lookup handle of the managed provider",
        [](const char* t) { return strcmp(t, kTypeAlbum) == 0 || strcmp(t, kTypeTextMatch) == 0; },
        "managed lookups answer album and text match lookups only; use the local or online mode for tracks and "
        "lyrics");
  });
}

// Applied to request data, request options and lookup options alike. An empty text is allowed, an
// empty key is not. Bad keys give kInvalidArg and bad texts kInvalidInputText, so the caller can
// tell them apart. The text arrives as a C string, so no zero byte can hide inside it.
quelt_error_t check_pair(const char* api, const char* key, const char* text) {
  if (!key || !*key || !text) return record(kInvalidArg, api, std::string(api) + " was given a null or empty argument");
  if (!online_wire::key_ok(key)) return record(kInvalidArg, api, "a key must be 1 to 128 printable ASCII bytes");
  if (!corx_string_is_valid_utf8(text) || strlen(text) > online_wire::kMaxTextBytes) {
    return record(kInvalidInputText, api, std::string("the text of ") + key + " is not UTF-8 of at most 1 MiB");
  }
  return 0;
}

// Common path for request data and request options; the option flag says which is meant. api is
// the name of the public call, so that a message names the function the caller used.
quelt_error_t add_pair(const char* api, quelt_lookup_handle h, const char* id, const char* key, const char* text,
                       bool option) {
  // The kit is given this check so that a null request id is refused together with bad pairs,
  // before check_pair looks at the key and text.
  auto valid = [api](const char* id, const char* key, const char* text) -> quelt_error_t {
    if (!id) return record(kInvalidArg, api, std::string(api) + " was given a null request id");
    return check_pair(api, key, text);
  };
  return guarded(api, [&]() -> quelt_error_t {
    return provider_kit::add_pair<Lookup>(api, h, id, key, text, option, "not a lookup handle of the managed provider",
                                          valid);
  });
}

// The last argument of the slot has no effect here.
quelt_error_t add_data(quelt_lookup_handle h, const char* id, const char* key, const char* text, uint32_t) {
  return add_pair("lookup_add_data", h, id, key, text, false);
}

quelt_error_t set_request_option(quelt_lookup_handle h, const char* id, const char* key, const char* text) {
  return add_pair("lookup_set_request_option", h, id, key, text, true);
}

// Stores an option for the whole lookup, not for one request. It is appended, so giving the same
// key again adds a second entry rather than replacing the first.
quelt_error_t set_option(quelt_lookup_handle h, const char* key, const char* text) {
  return guarded("lookup_set_option", [&]() -> quelt_error_t {
    if (quelt_error_t rc = check(h)) return record(rc, "lookup_set_option", "not a lookup handle of the managed provider");
    if (quelt_error_t rc = check_pair("lookup_set_option", key, text)) return rc;
    as_lookup(h)->options.emplace_back(key, text);
    return 0;
  });
}

// The user and locale handles are not used. The user matters later, when hand_over passes one to
// the module that judges the answer.
quelt_error_t lookup_execute(quelt_lookup_handle h, quelt_user_handle, quelt_locale_handle) {
  return guarded("lookup_execute", [&]() -> quelt_error_t {
    if (quelt_error_t rc = check(h)) return record(rc, "lookup_execute", "not a lookup handle of the managed provider");
    return execute(as_lookup(h));
  });
}

// Nothing is answered at once: the answer comes later through the spool.
quelt_error_t get_response(quelt_lookup_handle h, const char* id, quelt_kob_handle* out) {
  // Leaves out untouched on every path. The request id is checked before the order of calls, so an
  // unknown id gives kNotFoundWarn even before execute; a known one gives kCallOrder until then
  // and kPayloadCreated afterwards.
  if (quelt_error_t rc = check(h)) return rc;
  Lookup* l = as_lookup(h);
  if (!id || !out) return kInvalidArg;
  if (!find_request(l, id)) return kNotFoundWarn;
  if (!l->executed) return kCallOrder;
  return kPayloadCreated;
}

// The functions are matched to the slots by position, so their order here must follow the order
// the kit's table expects.
const quelt_lookup_interface kTable = provider_kit::table<Lookup>(
    {lookup_create, add_request, add_data, set_request_option, set_option, lookup_execute, get_response});

// Drops the shared state. A hand_over that is already running holds its own reference, so the
// manager pointer it reads stays available until it returns.
quelt_error_t shutdown_callback() {
  g_starts.reset();
  return 0;
}

const provider_kit::Registration kRegistration = {kPkg, kModuleId, kModuleName, shutdown_callback, &kTable,
                                                  QUELT_LOOKUP_MANAGED_CAPABILITIES,
                                                  "the manager refused to register the managed lookup provider",
                                                  "the managed lookup provider"};

quelt_error_t start(const quelt_manager_handle* manager, const quelt_lookup_managed_settings* s) {
  // Fills the state from the caller's settings. Only the directory text is copied; on_payload_data
  // stays the caller's pointer and must remain valid as long as notifications can come.
  auto make = [manager](State& state, const quelt_lookup_managed_settings* s, std::string*) -> quelt_error_t {
    state.manager = manager;
    if (s) {
      if (s->spool_dir) state.settings.spool_dir = s->spool_dir;
      state.settings.on_payload = s->on_payload;
      state.settings.on_payload_data = s->on_payload_data;
    }
    return 0;
  };
  return g_starts.start("quelt_lookup_managed_start", kRegistration, manager, s, "quelt_lookup_managed_settings", make);
}

// ---- answers -----------------------------------------------------------------

struct KobRef {
  // Owns one handle and releases it at the end of the scope, which lets answer_kob return early at
  // any step. Copying is forbidden because two owners would release the same handle twice.
  // Ownership is passed on by taking the handle and setting the field to null.
  quelt_kob_handle kob = nullptr;
  KobRef() = default;
  KobRef(const KobRef&) = delete;
  KobRef& operator=(const KobRef&) = delete;
  ~KobRef() { quelt_manager_kob_release(kob); }
};

// The managed answer data object the module's table reads, from an
// answer file's JSON; false with `why` (or `host_rc`) when it cannot be
// built.
bool answer_kob(const json& doc, quelt_kob_handle* out, std::string* why, quelt_error_t* host_rc) {
  // The names echo_of writes, apart from response_type, which is mandatory and handled separately
  // below.
  static const char* const kEcho[] = {"prefer_xid", "return_single", "album_artist", "track_artist",
                                      "album_title", "track_title", "composer", "lookup_type"};
  // doc is const, and reading a missing key of a const JSON object with [] is undefined. Hence
  // contains comes before each such access, here and below.
  const json* echo = doc.contains("echo") ? &doc["echo"] : nullptr;
  if (!echo || !echo->is_object()) {
    *why = "it has no \"echo\" object";
    return false;
  }
  const json* type = echo->contains("response_type") ? &(*echo)["response_type"] : nullptr;
  if (!type || !type->is_string()) {
    *why = "its echo has no \"response_type\" text";
    return false;
  }
  if (!doc.contains("response_code") || !doc["response_code"].is_string() || !doc.contains("nodes")) {
    *why = "it has neither an \"error\" nor a \"response_code\" text with \"nodes\"";
    return false;
  }
  KobRef answer, meta, data, raw;
  // Keeps the code of the latest host call and tells whether it worked, so the calls can be
  // chained and stop at the first failure. A code other than 0 tells hand_over that the host
  // failed rather than that the answer file is malformed.
  auto host = [&](quelt_error_t rc) {
    *host_rc = rc;
    return rc == 0;
  };
  if (!host(quelt_manager_kob_native_create("quelt_ctx_qe_response", 0, &answer.kob))) return false;
  for (const char* key : kEcho) {
    // An echo entry may be missing, since echo_of leaves out what the query did not give. One that
    // is present must be a proper text, or the whole answer is refused.
    if (!echo->contains(key)) continue;
    const json& v = (*echo)[key];
    if (!v.is_string() || !corx_string_is_valid_utf8(v.get_ref<const std::string&>().c_str()) ||
        v.get_ref<const std::string&>().size() > online_wire::kMaxTextBytes) {
      *why = std::string("its echoed ") + key + " is not a UTF-8 text of at most 1 MiB";
      return false;
    }
    // Each entry becomes a value under a path made from its name: composer is stored as
    // "meta/echo/composer".
    if (!host(quelt_manager_kob_value_add(answer.kob, (std::string("meta/echo/") + key).c_str(),
                                          v.get_ref<const std::string&>().c_str()))) {
      return false;
    }
  }
  if (!host(quelt_manager_kob_native_create("quelt_ctx_qe_response_meta", 0, &meta.kob))) return false;
  // The response code and type go into a separate meta object, which is then hung under the answer
  // beside the echoed texts.
  if (!host(quelt_manager_kob_value_add(meta.kob, "echo/tlrp_response_code",
                                        doc["response_code"].get_ref<const std::string&>().c_str())) ||
      !host(quelt_manager_kob_value_add(meta.kob, "echo/tfd_response_type", type->get_ref<const std::string&>().c_str())) ||
      !host(quelt_manager_kob_child_add(answer.kob, "quelt_ctx_qe_response_meta!", meta.kob))) {
    return false;
  }
  if (!online_wire::nodes_to_kob(doc["nodes"], &raw.kob, why, host_rc)) {
    // The explanation is completed only for malformed nodes. After a host failure hand_over
    // reports the code and does not use why.
    if (!*host_rc) *why = "its nodes are malformed: " + *why;
    return false;
  }
  // Builds the tree from the inside out: the album nodes under the data object, the data object
  // under the answer. The references in raw, data and meta are still dropped on return; just the
  // answer leaves the function.
  if (!host(quelt_manager_kob_native_create("quelt_ctx_qe_response_data", 0, &data.kob)) ||
      !host(quelt_manager_kob_child_add(data.kob, "quelt_ctx_response_album!", raw.kob)) ||
      !host(quelt_manager_kob_child_add(answer.kob, "quelt_ctx_qe_response_data!", data.kob))) {
    return false;
  }
  *out = answer.kob;
  // Without this the destructor would release the handle that was just given to the caller.
  answer.kob = nullptr;
  return true;
}

// Checks in widening steps: the arguments, the provider's state, the answer file, its JSON
// envelope, then its content. The file is read and not removed here, so the same payload can be
// asked for again. On success the caller owns the handle in out; on every failure out is left
// alone.
quelt_error_t hand_over(const char* spool_dir, const char* payload_id, quelt_user_handle user, quelt_kob_handle* out) {
  const char* api = "quelt_lookup_managed_answer";
  if (!spool_dir || !payload_id || !user || !out) return record(kInvalidArg, api, "a null argument was given");
  const std::string id = payload_id;
  // The identifier becomes part of a file name. Limited to hex digits, it cannot bring in a slash
  // or a dot that would lead out of the spool directory.
  if (!managed_spool::id_ok(id)) {
    return record(kInvalidArg, api, "\"" + shown(id) + "\" is not a payload identifier (32 lower-case hex digits)");
  }
  // The shared pointer keeps the state alive to the end of this call, even if the provider is
  // stopped meanwhile.
  std::shared_ptr<State> state = g_starts.current();
  if (!state) return record(kNotInited, api, "the managed lookup provider is not started (quelt_lookup_managed_start)");
  managed_spool::Dir dir;
  std::string why, text;
  if (!dir.open(spool_dir, &why)) return record(kNotAvailable, api, why);
  const std::string name = id + managed_spool::kAnswerSuffix;
  // A missing answer is the normal case while the service is still working and has its own code,
  // kNotFound, so a caller can ask again later. A refused file gives kInvalidFormat. The size
  // limit is handed to the read itself, before there is any text to parse.
  switch (dir.read(name, QUELT_LOOKUP_MANAGED_MAX_ANSWER_BYTES, &text, &why)) {
    case managed_spool::Dir::Read::kOk: break;
    case managed_spool::Dir::Read::kMissing:
      return record(kNotFound, api,
                    "no answer for payload " + id + " in " + dir.path() + " yet; the managed service has not answered it");
    case managed_spool::Dir::Read::kRefused: return record(kInvalidFormat, api, "the answer is refused: " + why);
  }
  const std::string bad = "the answer " + name + " is malformed: ";
  // Measured on the raw text, so an answer nested too deeply is turned away before a JSON tree is
  // built from it.
  if (!online_wire::depth_within(text, online_wire::kMaxDepth)) return record(kInvalidFormat, api, bad + "it nests too deeply");
  // The last argument turns parse exceptions off; broken text then yields a discarded value, which
  // the next line tests.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return record(kInvalidFormat, api, bad + "it is not a JSON object");
  // Compared as a JSON value: the number 1 matches, the text "1" does not.
  if (!doc.contains("version") || doc["version"] != kFormatVersion) {
    return record(kInvalidFormat, api, bad + "it has no \"version\": 1");
  }
  // The file name alone is not enough. The content must name the same payload, so an answer stored
  // under the wrong name is not taken for this query.
  if (!doc.contains("payload_id") || doc["payload_id"] != id) {
    return record(kInvalidFormat, api, bad + "its \"payload_id\" is not " + id);
  }
  // The presence of "error" decides: nodes in the same file are then ignored. The code must be in
  // the fixed hex form and count as an error, so a refusal cannot come back to the caller as a
  // success.
  if (doc.contains("error")) {
    const json& e = doc["error"];
    quelt_error_t code = 0;
    if (!e.is_object() || !e.contains("code") || !parse_code(e["code"], &code) || !QUELT_IS_ERROR(code) ||
        !e.contains("message") || !e["message"].is_string()) {
      return record(kInvalidFormat, api, bad + "its \"error\" is not {\"code\": \"0x9...\", \"message\": TEXT}");
    }
    // Only the code part of the service's value is kept and placed under this provider's own
    // package. The service's message passes through shown, which strips control characters and
    // limits its length.
    return record(QUELT_ERR(kPkg, QUELT_CODE(code)), api,
                  "the managed service refused payload " + id + ": " + shown(e["message"].get<std::string>()));
  }
  quelt_kob_handle built = nullptr;
  quelt_error_t host_rc = 0;
  if (!answer_kob(doc, &built, &why, &host_rc)) {
    if (host_rc) return record(host_rc, api, "the host could not build the answer");
    return record(kInvalidFormat, api, bad + why);
  }
  // From here on the built answer is released on every way out, including the early returns below.
  KobRef answer;
  answer.kob = built;
  const void* table = nullptr;
  // Asked for at each answer and not at the start, so the module that registers the table may be
  // started after this provider.
  quelt_error_t rc = state->manager->interface_get(QUELT_IFACE_LOOKUPMANAGED, 0, 0, &table);
  if (rc != 0 || !table) {
    return record(kNotAvailable, api, "no managed response table is registered; start the trackfind module first");
  }
  auto* iface = static_cast<const quelt_lookupmanaged_interface*>(table);
  quelt_kob_handle judged = nullptr;
  rc = iface->response(answer.kob, user, &judged);
  // Given back before the result is examined, so the failure path below releases the table too.
  iface->interface_release(iface);
  if (rc != 0 || !judged) {
    return record(kInvalidFormat, api,
                  "the module could not judge the answer of payload " + id +
                      " (a missing part, a raw answer of another kind, or too little memory)");
  }
  *out = judged;
  return record(0, api, "");
}

}  // namespace

}  // namespace managed

// The settings are optional; the manager is passed through to the kit, which handles repeated
// starts in g_starts.
extern "C" QUELT_API quelt_error_t quelt_lookup_managed_start(const quelt_manager_handle* manager,
                                                              const quelt_lookup_managed_settings* settings) {
  return managed::start(manager, settings);
}

// Goes through the same g_starts as the start, so the two calls must be paired. A stop without a
// start is answered with the message given here.
extern "C" QUELT_API quelt_error_t quelt_lookup_managed_stop(void) {
  return managed::guarded("quelt_lookup_managed_stop", []() -> quelt_error_t {
    return managed::g_starts.stop(QUELT_LOOKUP_MANAGED_PKG, "quelt_lookup_managed_stop",
                                  "the managed lookup provider is not started");
  });
}

extern "C" QUELT_API quelt_error_t quelt_lookup_managed_answer(const char* spool_dir, const char* payload_id,
                                                               quelt_user_handle user, quelt_kob_handle* out_answer) {
  return managed::guarded("quelt_lookup_managed_answer",
                          [&]() { return managed::hand_over(spool_dir, payload_id, user, out_answer); });
}
