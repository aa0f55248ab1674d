/*
 * provider_kit.h - the plumbing every lookup provider library shares: the
 * error record, the guard at the C boundary, the tagged lookup handle, the
 * slots that read alike in every provider, and the counted start and stop.
 * Header-only, so each provider library compiles its own copy and exports
 * nothing of it (each library's version script keeps it local).
 */
#ifndef QUELT_PROVIDER_KIT_H
#define QUELT_PROVIDER_KIT_H

#include <string.h>
#include <strings.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "corx_utils.h"
#include "quelt_lookup_interface.h"
#include "quelt_manager.h"

namespace provider_kit {

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline quelt_error_t record(quelt_error_t code, const char* api, const std::string& message) {
  host_errorinfo_set(code, code, api, message.empty() ? nullptr : message.c_str());
  return code;
}

// Runs a body behind the C boundary, turning what the libraries throw into
// result codes of package `pkg`; `provider` names the provider in the
// message ("the online lookup provider").
template <class F>
quelt_error_t guarded(uint32_t pkg, const char* provider, const char* api, F body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return record(QUELT_ERR(pkg, QUELT_CODE_NO_MEMORY), api, std::string("out of memory in ") + provider);
  } catch (...) {
    return record(QUELT_ERR(pkg, QUELT_CODE_SYSTEM_ERROR), api, std::string(provider) + " failed unexpectedly");
  }
}

// The last value of `key` in `pairs`, keys compared ignoring case; null
// when it is not there.
inline const std::string* find_pair(const Pairs& pairs, const char* key) {
  const std::string* found = nullptr;
  for (const auto& p : pairs) {
    if (strcasecmp(p.first.c_str(), key) == 0) found = &p.second;
  }
  return found;
}

// What every lookup handle holds. `Tag` marks a live handle of one
// provider (release clears it, so a stale handle is told apart); `Pkg` is
// the provider's result-code package.
template <class State, class Request, uint32_t Tag, uint32_t Pkg>
struct LookupBase {
  static constexpr uint32_t kTag = Tag;
  static constexpr uint32_t kPkg = Pkg;
  using StateType = State;

  uint32_t tag = Tag;
  std::shared_ptr<State> state;
  quelt_lookup_status_fn callback = nullptr;
  void* callback_data = nullptr;
  std::vector<Request> requests;
  Pairs options;
  bool executed = false;

  Request* find(const char* id) {
    for (Request& r : requests) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }
};

template <class L>
L* as_lookup(quelt_lookup_handle h) {
  return reinterpret_cast<L*>(h);
}

// INVALID_ARG for no handle, INVALID_HANDLE for one that is not a live
// lookup of this provider.
template <class L>
quelt_error_t check(quelt_lookup_handle h) {
  if (!h) return QUELT_ERR(L::kPkg, QUELT_CODE_INVALID_ARG);
  if (as_lookup<L>(h)->tag != L::kTag) return QUELT_ERR(L::kPkg, QUELT_CODE_INVALID_HANDLE);
  return 0;
}

// A new lookup on `state` (null when the provider is not started, which
// answers NOT_INITED with `not_started`).
template <class L>
quelt_error_t create(const void* iface, std::shared_ptr<typename L::StateType> state, const char* not_started,
                     quelt_lookup_status_fn callback, void* callback_data, quelt_lookup_handle* out) {
  if (!iface || !out) {
    return record(QUELT_ERR(L::kPkg, QUELT_CODE_INVALID_ARG), "lookup_create", "lookup_create was given a null argument");
  }
  if (!state) return record(QUELT_ERR(L::kPkg, QUELT_CODE_NOT_INITED), "lookup_create", not_started);
  auto* l = new L;
  l->state = std::move(state);
  l->callback = callback;
  l->callback_data = callback_data;
  *out = reinterpret_cast<quelt_lookup_handle>(l);
  return 0;
}

// Adds a request after the checks every provider makes: a type `type_ok`
// accepts (else UNSUPPORTED with `unsupported`), an id and tag of bounded
// UTF-8, before execute, an id not yet on the lookup. `not_ours` is the
// message for a handle that is not a lookup of this provider.
template <class L, class TypeOk>
quelt_error_t add_request(quelt_lookup_handle h, const char* type, const char* id, const char* tag, uint32_t flag,
                          const char* not_ours, TypeOk type_ok, const char* unsupported) {
  const char* api = "lookup_add_request";
  if (quelt_error_t rc = check<L>(h)) return record(rc, api, not_ours);
  L* l = as_lookup<L>(h);
  if (!type || !id || !*id) return record(QUELT_ERR(L::kPkg, QUELT_CODE_INVALID_ARG), api, "a lookup request needs a type and an id");
  if (!corx_string_is_valid_utf8(id) || strlen(id) > 256 || (tag && (!corx_string_is_valid_utf8(tag) || strlen(tag) > 256))) {
    return record(QUELT_ERR(L::kPkg, QUELT_CODE_INVALID_ARG), api, "a request id and tag must be UTF-8 of at most 256 bytes");
  }
  if (!type_ok(type)) return record(QUELT_ERR(L::kPkg, QUELT_CODE_UNSUPPORTED), api, unsupported);
  if (l->executed) return record(QUELT_ERR(L::kPkg, QUELT_CODE_CALL_ORDER), api, "requests go before lookup_execute");
  if (l->find(id)) {
    return record(QUELT_ERR(L::kPkg, QUELT_CODE_ALREADY_EXISTS), api, "a request with that id is already on the lookup");
  }
  typename decltype(l->requests)::value_type r;
  r.id = id;
  r.type = type;
  r.tag = tag ? tag : "";
  r.flag = flag;
  l->requests.push_back(std::move(r));
  return 0;
}

// Adds a data pair (or, with `option`, an option pair) to request `id`
// once `valid(id, key, text)` answered 0 (it records its own refusal):
// the handle checked (`not_ours` its message), before execute, and a
// warning NOT_FOUND for an id not on the lookup.
template <class L, class Valid>
quelt_error_t add_pair(const char* api, quelt_lookup_handle h, const char* id, const char* key, const char* text,
                       bool option, const char* not_ours, Valid valid) {
  if (quelt_error_t rc = check<L>(h)) return record(rc, api, not_ours);
  L* l = as_lookup<L>(h);
  if (quelt_error_t rc = valid(id, key, text)) return rc;
  if (l->executed) return record(QUELT_ERR(L::kPkg, QUELT_CODE_CALL_ORDER), api, "data and options go before lookup_execute");
  auto* r = l->find(id);
  if (!r) return QUELT_WARN(L::kPkg, QUELT_CODE_NOT_FOUND);
  (option ? r->options : r->data).emplace_back(key, text);
  return 0;
}

template <class L>
quelt_error_t get_capabilities(const void* iface, uint32_t* out_bits) {
  if (!iface || !out_bits) return QUELT_ERR(L::kPkg, QUELT_CODE_INVALID_ARG);
  *out_bits = QUELT_LOOKUP_CAPABILITY_ID_TAGS;
  return 0;
}

// The object's identifiers arrive as data of their own; the object itself
// is not carried.
template <class L>
quelt_error_t add_data_object(quelt_lookup_handle h, const char* id, const char* key, quelt_kob_handle kob, uint32_t) {
  if (quelt_error_t rc = check<L>(h)) return rc;
  if (!id || !key || !kob) return QUELT_ERR(L::kPkg, QUELT_CODE_INVALID_ARG);
  return as_lookup<L>(h)->find(id) ? 0 : QUELT_WARN(L::kPkg, QUELT_CODE_NOT_FOUND);
}

template <class L>
quelt_error_t release(quelt_lookup_handle h) {
  if (quelt_error_t rc = check<L>(h)) return rc;
  L* l = as_lookup<L>(h);
  l->tag = 0;
  delete l;
  return 0;
}

// The lookup table: the provider's own slots, the shared ones, the
// reserved ones null.
struct Slots {
  decltype(quelt_lookup_interface::lookup_create) create;
  decltype(quelt_lookup_interface::lookup_add_request) add_request;
  decltype(quelt_lookup_interface::lookup_add_data) add_data;
  decltype(quelt_lookup_interface::lookup_set_request_option) set_request_option;
  decltype(quelt_lookup_interface::lookup_set_option) set_option;
  decltype(quelt_lookup_interface::lookup_execute) execute;
  decltype(quelt_lookup_interface::lookup_get_response) get_response;
};

template <class L>
constexpr quelt_lookup_interface table(const Slots& s) {
  return {/* 0 */ nullptr,
          /* 1 */ get_capabilities<L>,
          /* 2 */ s.create,
          /* 3 */ nullptr,
          /* 4 */ s.add_request,
          /* 5 */ s.add_data,
          /* 6 */ nullptr,
          /* 7 */ add_data_object<L>,
          /* 8 */ nullptr,
          /* 9 */ s.set_request_option,
          /* 10 */ s.set_option,
          /* 11 */ s.execute,
          /* 12 */ s.get_response,
          /* 13 */ nullptr,
          /* 14 */ release<L>};
}

// Who a provider registers as with the manager.
struct Registration {
  uint32_t pkg;
  uint32_t module_id;
  const char* name;
  quelt_module_shutdown_fn shutdown;
  const quelt_lookup_interface* table;
  uint32_t capabilities;
  const char* refused;   // the message when the manager refuses
  const char* provider;  // "the online lookup provider", for the guard's messages
};

// The counted start and stop of a provider: the first start builds the
// state lookups share, every start counts, the last stop (or the
// manager's shutdown) drops it; lookups still open keep their state.
template <class State>
class Starts {
 public:
  std::shared_ptr<State> current() {
    std::lock_guard<std::mutex> hold(lock_);
    return state_;
  }

  // Checks the arguments, then counts a start, building the state with
  // `make(State&, const Settings*, std::string* why)`,
  // which answers 0 or a result code with `why`, and registering the provider
  // on the first. `settings_type` names the settings struct in the message.
  template <class Settings, class Make>
  quelt_error_t start(const Registration& reg, const quelt_manager_handle* manager, const Settings* s,
                      const char* settings_type, Make make, std::string* why) {
    if (!manager || manager->tag != QUELT_MANAGER_TAG) {
      *why = "no manager handle given (start the manager first)";
      return QUELT_ERR(reg.pkg, QUELT_CODE_INVALID_ARG);
    }
    if (s && s->size != sizeof(Settings)) {
      *why = std::string("the settings' size field is not sizeof(") + settings_type + ")";
      return QUELT_ERR(reg.pkg, QUELT_CODE_INVALID_ARG);
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (starts_) {
        ++starts_;
        return 0;
      }
    }
    auto state = std::make_shared<State>();
    if (quelt_error_t rc = make(*state, s, why)) return rc;
    quelt_module* module = nullptr;
    quelt_error_t rc = manager->module_register(reg.module_id, reg.name, reg.shutdown, 0, &module);
    if (rc == 0) {
      rc = manager->interface_register(module, QUELT_IFACE_LOOKUP, reg.name, reg.table, sizeof *reg.table,
                                       reg.capabilities, 0);
    }
    if (rc) {
      *why = reg.refused;
      return rc;
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (!starts_) state_ = std::move(state);
    ++starts_;
    return 0;
  }

  // A public start named `api`: start() behind the guard, its reason
  // recorded with its result.
  template <class Settings, class Make>
  quelt_error_t start(const char* api, const Registration& reg, const quelt_manager_handle* manager, const Settings* s,
                      const char* settings_type, Make make) {
    return guarded(reg.pkg, reg.provider, api, [&]() -> quelt_error_t {
      std::string why;
      quelt_error_t rc = start(reg, manager, s, settings_type, make, &why);
      return record(rc, api, why);
    });
  }

  // A public stop named `api`: the last stop drops the state (outside the
  // lock); a stop without a start is the warning NOT_INITED of `pkg`.
  quelt_error_t stop(uint32_t pkg, const char* api, const char* not_started) {
    std::shared_ptr<State> closing;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!starts_) return record(QUELT_WARN(pkg, QUELT_CODE_NOT_INITED), api, not_started);
      if (--starts_ == 0) closing = std::move(state_);
    }
    return record(0, api, "");
  }

  // The manager's shutdown: every start is undone at once.
  void reset() {
    std::lock_guard<std::mutex> hold(lock_);
    state_.reset();
    starts_ = 0;
  }

 private:
  std::mutex lock_;
  uint32_t starts_ = 0;
  std::shared_ptr<State> state_;
};

}  // namespace provider_kit

#endif
