/*
 * scripted_provider.cpp - the lookup provider for tests (see the header).
 */
#include "scripted_provider.h"

#include <map>

namespace {

// State of one lookup. create() allocates it and hands out its address as the handle; release()
// deletes it. What a test inspects afterwards lives in the ScriptedProvider instead and outlasts
// the lookup.
struct ScriptedLookup {
  quelt_lookup_status_fn callback;
  void* callback_data;
  // Indexes rather than pointers, because the provider's vector is shared by its lookups and may
  // move its elements when it grows.
  std::vector<size_t> request_indexes; /* into the provider's requests */
  // Answers by request id. Each entry holds one reference, which release() drops.
  std::map<std::string, quelt_kob_handle> responses;
};

// Looks only among this lookup's own requests, since another lookup may have used the same id. A
// null id matches a request recorded with an empty one. The returned pointer holds only until the
// next add_request, whose push_back may move the vector.
RecordedRequest* find_request(ScriptedLookup* l, const char* id) {
  ScriptedProvider* p = ScriptedProvider::active;
  for (size_t index : l->request_indexes) {
    if (p->requests[index].id == (id ? id : "")) return &p->requests[index];
  }
  return nullptr;
}

const quelt_error_t kNotFound = QUELT_WARN(0x55, QUELT_CODE_NOT_FOUND);
const quelt_error_t kInvalid = QUELT_ERR(0x55, QUELT_CODE_INVALID_ARG);

/* A failing result, with the provider's message recorded as configured. */
quelt_error_t fail(quelt_error_t rc, const char* api_name) {
  ScriptedProvider* p = ScriptedProvider::active;
  if (!p->failure_message.empty()) {
    quelt_error_t code = p->failure_record_code ? p->failure_record_code : rc;
    host_errorinfo_set(code, code, api_name, p->failure_message.c_str());
  }
  return rc;
}

// The table functions, except get_response, reach the test's settings and records through
// ScriptedProvider::active, so a provider must be alive whenever the module calls in, including
// for the final release.
quelt_error_t get_capabilities(const void*, uint32_t* out_bits) {
  *out_bits = ScriptedProvider::active->capabilities;
  return 0;
}

quelt_error_t create(const void*, quelt_lookup_status_fn callback, void* data, quelt_lookup_handle* out) {
  ScriptedProvider* p = ScriptedProvider::active;
  ++p->creates;
  if (p->create_result) return fail(p->create_result, "lookup_create");
  auto* l = new ScriptedLookup{callback, data, {}, {}};
  *out = reinterpret_cast<quelt_lookup_handle>(l);
  p->callback_data_seen.push_back(data);
  return 0;
}

quelt_error_t add_request(quelt_lookup_handle h, const char* type, const char* id, const char* tag, uint32_t flag) {
  auto* l = reinterpret_cast<ScriptedLookup*>(h);
  ScriptedProvider* p = ScriptedProvider::active;
  RecordedRequest r;
  r.type = type ? type : "";
  r.id = id ? id : "";
  r.tag = tag ? tag : "";
  r.flag = flag;
  // The request is stored first; its index is then the new size minus one.
  p->requests.push_back(r);
  l->request_indexes.push_back(p->requests.size() - 1);
  return 0;
}

quelt_error_t add_data(quelt_lookup_handle h, const char* id, const char* key, const char* text, uint32_t) {
  RecordedRequest* r = find_request(reinterpret_cast<ScriptedLookup*>(h), id);
  if (!r) return kInvalid;
  // A null text is recorded as "<null>" so that a test can tell it from an empty one; a null key
  // just becomes empty.
  r->data.emplace_back(key ? key : "", text ? text : "<null>");
  return 0;
}

quelt_error_t add_data_object(quelt_lookup_handle h, const char* id, const char* key, quelt_kob_handle kob, uint32_t) {
  RecordedRequest* r = find_request(reinterpret_cast<ScriptedLookup*>(h), id);
  if (!r) return kInvalid;
  // The handle is noted without taking a reference, so it is usable only while its owner keeps the
  // object. A second object for the same request replaces the first.
  r->kob = kob;
  r->kob_key = key ? key : "";
  return 0;
}

quelt_error_t set_request_option(quelt_lookup_handle h, const char* id, const char* key, const char* text) {
  RecordedRequest* r = find_request(reinterpret_cast<ScriptedLookup*>(h), id);
  if (!r) return kInvalid;
  r->options.emplace_back(key ? key : "", text ? text : "<null>");
  return 0;
}

quelt_error_t set_option(quelt_lookup_handle, const char* key, const char* text) {
  // These options belong to no request and are gathered in one list on the provider, whichever
  // lookup they were set on.
  ScriptedProvider::active->lookup_options.emplace_back(key ? key : "", text ? text : "<null>");
  return 0;
}

quelt_error_t execute(quelt_lookup_handle h, quelt_user_handle user, quelt_locale_handle locale) {
  auto* l = reinterpret_cast<ScriptedLookup*>(h);
  ScriptedProvider* p = ScriptedProvider::active;
  ++p->executes;
  p->executed_user = user;
  p->executed_locale = locale;
  uint8_t abort = 0;
  for (const ScriptedStatus& s : p->statuses) {
    quelt_lookup_status status = {s.size, s.status, s.value, s.text.c_str()};
    l->callback(l->callback_data, &status, &abort);
    if (abort == 1 && p->honour_abort) return QUELT_WARN(0x55, QUELT_CODE_ABORTED);
  }
  if (p->execute_result) return fail(p->execute_result, "lookup_execute");
  for (size_t index : l->request_indexes) {
    const RecordedRequest& r = p->requests[index];
    quelt_kob_handle kob = p->answer ? p->answer(r) : nullptr;
    if (kob) l->responses[r.id] = kob;
  }
  return 0;
}

quelt_error_t get_response(quelt_lookup_handle h, const char* id, quelt_kob_handle* out) {
  auto* l = reinterpret_cast<ScriptedLookup*>(h);
  ScriptedProvider::active->response_ids.push_back(id ? id : "<null>");
  auto it = l->responses.find(id ? id : "");
  if (it == l->responses.end()) return kNotFound;
  quelt_manager_kob_addref(it->second);
  *out = it->second;
  return 0;
}

quelt_error_t release(quelt_lookup_handle h) {
  auto* l = reinterpret_cast<ScriptedLookup*>(h);
  ++ScriptedProvider::active->releases;
  for (auto& [id, kob] : l->responses) quelt_manager_kob_release(kob);
  delete l;
  return 0;
}

// Filled by position, so the order must follow the members of quelt_lookup_interface. Null marks
// the slots this provider does not implement.
const quelt_lookup_interface kTable = {
    /* 0 */ nullptr,
    /* 1 */ get_capabilities,
    /* 2 */ create,
    /* 3 */ nullptr,
    /* 4 */ add_request,
    /* 5 */ add_data,
    /* 6 */ nullptr,
    /* 7 */ add_data_object,
    /* 8 */ nullptr,
    /* 9 */ set_request_option,
    /* 10 */ set_option,
    /* 11 */ execute,
    /* 12 */ get_response,
    /* 13 */ nullptr,
    /* 14 */ release,
};

}  // namespace

ScriptedProvider* ScriptedProvider::active = nullptr;

ScriptedProvider::ScriptedProvider(const quelt_manager_handle* manager, uint32_t mask, uint32_t capabilities)
    : capabilities(capabilities) {
  // Static, so names run on across tests: "scripted-1", "scripted-2". Providers registered with
  // the same manager thus never share a name.
  static int serial = 0;
  std::string impl_name = "scripted-" + std::to_string(++serial);
  // Set before registering, so that a call arriving during the registration already finds this
  // provider.
  active = this;
  quelt_module* module = nullptr;
  manager->module_register(0x9A, "scripted lookup provider", nullptr, 0, &module);
  manager->interface_register(module, QUELT_IFACE_LOOKUP, impl_name.c_str(), &kTable, sizeof kTable, mask, 0);
}

ScriptedProvider::~ScriptedProvider() {
  // A newer provider may have taken over; destroying an older one must not disconnect it.
  if (active == this) active = nullptr;
}

const RecordedRequest* ScriptedProvider::request(const std::string& id) const {
  // Searches from the back because ids repeat from one lookup to the next and the newest is
  // wanted. The pointer holds until another request is recorded.
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
    if (it->id == id) return &*it;
  }
  return nullptr;
}

std::vector<std::string> ScriptedProvider::values(const Pairs& pairs, const std::string& key) {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs) {
    if (k == key) out.push_back(v);
  }
  return out;
}

namespace answers {

quelt_kob_handle response(const char* context, const char* response_code) {
  quelt_kob_handle kob = nullptr;
  quelt_manager_kob_native_create(context, 0, &kob);
  // A null code leaves the value out altogether, which gives a test a response without a code.
  if (response_code) quelt_manager_kob_value_add(kob, "_sdkmgr_val_response_code", response_code);
  return kob;
}

quelt_kob_handle with(quelt_kob_handle kob, const char* key, const char* text) {
  quelt_manager_kob_value_add(kob, key, text);
  // Returns the same handle without a new reference, so calls can be nested and the caller still
  // has one release to make.
  return kob;
}

quelt_kob_handle child(quelt_kob_handle parent, const char* key, quelt_kob_handle kid) {
  quelt_manager_kob_child_add(parent, key, kid);
  // The parent keeps the child alive from here on, so a freshly built object can be passed
  // straight in and must not be released again by the caller.
  quelt_manager_kob_release(kid);
  return parent;
}

// Returns an object the caller must release. The two parts differ in depth: the title's display
// text sits on the title child, the artist's on a name child below the artist. A null title or
// artist omits that branch.
quelt_kob_handle titled(const char* context, const char* title, const char* artist) {
  quelt_kob_handle kob = nullptr;
  quelt_manager_kob_native_create(context, 0, &kob);
  if (title) {
    quelt_kob_handle t = nullptr;
    quelt_manager_kob_native_create("quelt_ctx_title", 0, &t);
    with(t, "quelt_val_display", title);
    child(kob, "quelt_ctx_title!off", t);
  }
  if (artist) {
    quelt_kob_handle a = nullptr, n = nullptr;
    quelt_manager_kob_native_create("quelt_ctx_artist", 0, &a);
    quelt_manager_kob_native_create("quelt_ctx_name", 0, &n);
    with(n, "quelt_val_display", artist);
    // Each child() call gives up the local reference, so after both attachments only the outer
    // object is left for the caller.
    child(a, "quelt_ctx_name!off", n);
    child(kob, "quelt_ctx_artist!", a);
  }
  return kob;
}

}  // namespace answers
