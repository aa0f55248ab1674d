/*
 * scripted_provider.h - a lookup provider for tests. It registers
 * "_quelt_lookup_interface" with a chosen capability mask, records every
 * call it receives, reports scripted statuses during execute and answers
 * each request with a data object that the test builds.
 */
#ifndef QUELT_TEST_SCRIPTED_PROVIDER_H
#define QUELT_TEST_SCRIPTED_PROVIDER_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quelt_lookup_interface.h"
#include "quelt_manager.h"

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string type, id, tag;
  uint32_t flag = 0;
  Pairs data;             /* lookup_add_data, in order */
  Pairs options;          /* lookup_set_request_option, in order */
  quelt_kob_handle kob = nullptr; /* lookup_add_data_object */
  std::string kob_key;
};

struct ScriptedStatus {
  uint32_t size = sizeof(quelt_lookup_status);
  uint32_t status = 0;
  uint64_t value = 0;
  std::string text;
};

class ScriptedProvider {
 public:
  /* Registers the provider under a test module with an implementation
   * name of its own; the registration lasts until the manager stops. The
   * provider made last answers every registration's calls. */
  ScriptedProvider(const quelt_manager_handle* manager, uint32_t mask, uint32_t capabilities = 0);
  ~ScriptedProvider();
  ScriptedProvider(const ScriptedProvider&) = delete;
  ScriptedProvider& operator=(const ScriptedProvider&) = delete;

  /* Builds the answer to one request; the provider keeps the reference it
   * is given and hands a new one to each lookup_get_response. Null: no
   * response (a not-found warning). */
  std::function<quelt_kob_handle(const RecordedRequest&)> answer;
  /* Statuses reported through the callback during execute. */
  std::vector<ScriptedStatus> statuses;
  quelt_error_t create_result = 0;
  quelt_error_t execute_result = 0;
  /* When create or execute fails and this is not empty, it is recorded in
   * the thread's error record (host_errorinfo_set) under `failure_record_code`,
   * or under the failing result when that is 0, as a provider says why. */
  std::string failure_message;
  quelt_error_t failure_record_code = 0;
  /* Bits answered by lookup_get_capabilities (0x200: identifier tags). */
  uint32_t capabilities = 0;
  /* Stops reporting statuses once the abort byte is 1. */
  bool honour_abort = true;

  /* What the module did. */
  std::vector<RecordedRequest> requests;
  Pairs lookup_options;
  uint32_t creates = 0, executes = 0, releases = 0;
  quelt_user_handle executed_user = nullptr;
  quelt_locale_handle executed_locale = nullptr;
  std::vector<uint32_t> masks_seen;
  /* The callback data given to each lookup_create, in order. */
  std::vector<void*> callback_data_seen;
  /* The request ids asked for by lookup_get_response, in order. */
  std::vector<std::string> response_ids;

  /* The recorded request with `id` of the last lookup (null if none). */
  const RecordedRequest* request(const std::string& id = "TFD_1") const;
  /* Values of a key, in order, in a list of pairs. */
  static std::vector<std::string> values(const Pairs& pairs, const std::string& key);

  static ScriptedProvider* active;
};

/* Builders of native answer objects in the shapes the module reads. */
namespace answers {

/* A response kob of `context` ("quelt_ctx_response_album", ...) with a
 * response code and optional range values. */
quelt_kob_handle response(const char* context, const char* response_code);
/* Adds a value; returns the object. */
quelt_kob_handle with(quelt_kob_handle kob, const char* key, const char* text);
/* Adds a child under `key` and drops the caller's reference on it. */
quelt_kob_handle child(quelt_kob_handle parent, const char* key, quelt_kob_handle kid);
/* An object of `context` with title and artist display children. */
quelt_kob_handle titled(const char* context, const char* title, const char* artist);

}  // namespace answers

#endif /* QUELT_TEST_SCRIPTED_PROVIDER_H */
