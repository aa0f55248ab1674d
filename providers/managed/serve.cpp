// The service side of managed lookups: every payload of a spool that has no
// answer yet is answered through another lookup provider (the local
// catalog), and the answer written beside it in the shape the provider's
// hand-over reads.
#include <dirent.h>
#include <algorithm>
#include <unistd.h>

#include <string>
#include <vector>

#include "corx_utils.h"
#include "managed_internal.h"
#include "quelt_lookup_interface.h"
#include "spool.h"
#include "wire.h"

namespace managed {

namespace {

using nlohmann::json;

// Answers the waiting payloads of one spool directory in a single pass. serve lists the payload
// names, sorts them and skips those that have an answer file; for the rest it reads and parses the
// text and has payload_ok check it before answer_of replays the request on a lookup provider.
// answer_of relies on those checks: it takes texts and pairs out of the JSON without testing their
// types again. A refused payload or a failed lookup also gets an answer file, holding an error, so
// it is not tried again while that file stays.
const char* const kServedTypes[] = {"quelt_lookup_type_album", "quelt_lookup_type_text_match"};

// Carries copies from payload_ok to answer_of, so the parsed document need not outlive the check.
// The options here are for the whole lookup, while request may hold options of its own; echo goes
// back into the answer unchanged.
struct Payload {
  std::string id;
  json options, request, echo;
};

// Checks a payload document; false with `why` naming what is wrong.
bool payload_ok(const json& doc, const std::string& id, Payload* out, std::string* why) {
  if (!doc.is_object()) {
    *why = "it is not a JSON object";
    return false;
  }
  // Keys are tested with contains before they are read, because operator[] on a const json is
  // undefined for a missing key. A version written as the text "1" fails here, since a string
  // never equals a number.
  if (!doc.contains("version") || doc["version"] != kFormatVersion) {
    *why = "it has no \"version\": 1";
    return false;
  }
  // Ties the contents to the file name, so a payload copied to another identifier's name is
  // refused instead of being answered twice.
  if (!doc.contains("payload_id") || doc["payload_id"] != id) {
    *why = "its \"payload_id\" is not the one its name carries";
    return false;
  }
  const json empty = json::array();
  const json& options = doc.contains("options") ? doc["options"] : empty;
  if (!pairs_ok(options, "\"options\"", why)) return false;
  if (!doc.contains("request") || !doc["request"].is_object()) {
    *why = "it has no \"request\" object";
    return false;
  }
  const json& r = doc["request"];
  auto text_field = [&](const char* key, size_t max, bool required) {
    if (!r.contains(key)) return !required;
    if (!r[key].is_string()) return false;
    const std::string& s = r[key].get_ref<const std::string&>();
    return (!required || !s.empty()) && s.size() <= max && corx_string_is_valid_utf8(s.c_str()) &&
           s.find('\0') == std::string::npos;
  };
  if (!text_field("id", 256, true) || !text_field("type", 128, true) || !text_field("tag", 256, false)) {
    *why = "its request needs an \"id\" and a \"type\" (UTF-8 texts of at most 256 bytes) and an optional \"tag\"";
    return false;
  }
  const std::string& type = r["type"].get_ref<const std::string&>();
  bool served = false;
  for (const char* t : kServedTypes) served = served || type == t;
  if (!served) {
    *why = "its request type \"" + shown(type) + "\" is not an album or text match lookup";
    return false;
  }
  // The range is checked before answer_of narrows the value to uint32_t. 4294967295 passes;
  // 4294967296, -1 and 1.5 are refused, the last two because they are not stored as unsigned
  // numbers.
  if (r.contains("flag") && !(r["flag"].is_number_unsigned() && r["flag"].get<uint64_t>() <= 0xFFFFFFFFu)) {
    *why = "its request \"flag\" is not a 32-bit unsigned number";
    return false;
  }
  // pairs_ok fills in why itself. answer_of later indexes these entries as d[0] and d[1] and takes
  // them as strings, so a new list in the format needs the same check.
  if (!pairs_ok(r.contains("data") ? r["data"] : empty, "the request's \"data\"", why) ||
      !pairs_ok(r.contains("options") ? r["options"] : empty, "the request's \"options\"", why)) {
    return false;
  }
  if (!doc.contains("echo") || !doc["echo"].is_object()) {
    *why = "it has no \"echo\" object";
    return false;
  }
  for (const auto& item : doc["echo"].items()) {
    if (!item.value().is_string() || item.value().get_ref<const std::string&>().size() > online_wire::kMaxTextBytes) {
      *why = "its echo holds \"" + shown(item.key()) + "\", which is not a text of at most 1 MiB";
      return false;
    }
  }
  // Reached only when every check has passed, so a refused document leaves out untouched.
  out->id = id;
  out->options = options;
  out->request = r;
  out->echo = doc["echo"];
  return true;
}

// Owns the interface and the handle made from it, so each early return in answer_of releases what
// was obtained so far. The handle goes first, because its release function is called through the
// interface table. Copying is deleted since two owners would release twice.
struct Lookup {
  const quelt_lookup_interface* iface = nullptr;
  quelt_lookup_handle handle = nullptr;
  Lookup() = default;
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
  ~Lookup() {
    if (handle) iface->lookup_release(handle);
    if (iface) iface->interface_release(iface);
  }
};

// The thread's error message of a provider's failure, or a plain text.
std::string provider_message(quelt_error_t rc) {
  // The message is used only if its code equals rc; otherwise text left by some other failure
  // could be reported for this one.
  const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
  if (info && info->code == rc && info->message && *info->message) return info->message;
  return "the lookup provider answered " + code_text(rc);
}

// Answers one payload through the provider of `mode`: the answer document,
// with either "nodes" or "error".
json answer_of(const quelt_manager_handle* manager, uint32_t mode, quelt_user_handle user, const Payload& p) {
  json answer = {{"version", kFormatVersion}, {"payload_id", p.id}, {"request_id", p.request["id"]}, {"echo", p.echo}};
  // Any nonzero rc ends up here, warnings included. An error code is kept as it is, while a
  // warning is rebuilt as an error of this package with the same code number, so the "error"
  // member always holds an error.
  auto fail = [&](quelt_error_t rc, const std::string& message) {
    answer["error"] = {{"code", code_text(QUELT_IS_ERROR(rc) ? rc : QUELT_ERR(kPkg, QUELT_CODE(rc)))},
                       {"message", message}};
    return answer;
  };
  Lookup l;
  const void* table = nullptr;
  quelt_error_t rc = manager->interface_get(QUELT_IFACE_LOOKUP, mode, 0, &table);
  if (rc != 0 || !table) return fail(kNotAvailable, "no lookup provider of the serving mode is started");
  // Stored before lookup_create is called, so that the interface is released even if creating the
  // handle fails.
  l.iface = static_cast<const quelt_lookup_interface*>(table);
  if ((rc = l.iface->lookup_create(l.iface, nullptr, nullptr, &l.handle)) != 0) return fail(rc, provider_message(rc));
  const json& r = p.request;
  const std::string id = r["id"].get<std::string>();
  const std::string tag = r.contains("tag") ? r["tag"].get<std::string>() : "tfd";
  uint32_t flag = r.contains("flag") ? r["flag"].get<uint32_t>() : 0;
  rc = l.iface->lookup_add_request(l.handle, r["type"].get_ref<const std::string&>().c_str(), id.c_str(), tag.c_str(), flag);
  // From here on the first nonzero rc stops its loop and makes the later steps fall through to the
  // single failure return below, so a half-configured lookup is never executed.
  if (rc == 0 && r.contains("data")) {
    for (const json& d : r["data"]) {
      rc = l.iface->lookup_add_data(l.handle, id.c_str(), d[0].get_ref<const std::string&>().c_str(),
                                    d[1].get_ref<const std::string&>().c_str(), 1);
      if (rc != 0) break;
    }
  }
  if (rc == 0 && r.contains("options")) {
    for (const json& o : r["options"]) {
      // The managed subsystem concerns the requesting side alone.
      if (o[0] == "quelt_lookup_option_managed_subsystem") continue;
      rc = l.iface->lookup_set_request_option(l.handle, id.c_str(), o[0].get_ref<const std::string&>().c_str(),
                                              o[1].get_ref<const std::string&>().c_str());
      if (rc != 0) break;
    }
  }
  // These options apply to the whole handle and are set after the request's own; the test at the
  // top of the loop keeps an earlier failure from being overwritten.
  for (const json& o : p.options) {
    if (rc != 0) break;
    rc = l.iface->lookup_set_option(l.handle, o[0].get_ref<const std::string&>().c_str(),
                                    o[1].get_ref<const std::string&>().c_str());
  }
  if (rc == 0) rc = l.iface->lookup_execute(l.handle, user, nullptr);
  quelt_kob_handle response = nullptr;
  if (rc == 0) rc = l.iface->lookup_get_response(l.handle, id.c_str(), &response);
  if (rc != 0) return fail(rc, provider_message(rc));
  json nodes;
  const char* code = nullptr;
  rc = online_wire::kob_to_nodes(response, &nodes);
  if (rc == 0 && quelt_manager_kob_value_get(response, "_sdkmgr_val_response_code", 1, &code) != 0) code = nullptr;
  quelt_manager_kob_release(response);
  if (rc != 0) return fail(rc, "the answer could not be read: " + code_text(rc));
  answer["response_code"] = code ? code : "";
  answer["nodes"] = std::move(nodes);
  return answer;
}

// Refused payloads and failed lookups do not end the pass; their codes reach the caller through
// report. Both report and out_answered may be null. The count is stored at the end or when an
// answer cannot be written, and the returns ahead of the payload loop leave it untouched.
quelt_error_t serve(const quelt_manager_handle* manager, const char* spool_dir, uint32_t mode, quelt_user_handle user,
                    quelt_lookup_managed_serve_fn report, void* report_data, uint32_t* out_answered) {
  const char* api = "quelt_lookup_managed_serve";
  if (!manager || manager->tag != QUELT_MANAGER_TAG || !spool_dir || !user) {
    return record(kInvalidArg, api, "a manager handle, a spool directory and a user are needed");
  }
  managed_spool::Dir dir;
  std::string why;
  if (!dir.open(spool_dir, &why)) return record(kNotAvailable, api, why);
  std::vector<std::string> names;
  {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // handed over and the one in dir stays open for the reads and writes below. If fdopendir
    // fails, the duplicate is still ours to close.
    int fd = dup(dir.fd());
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!listing) {
      if (fd >= 0) close(fd);
      return record(kSystem, api, "the spool directory " + dir.path() + " cannot be listed");
    }
    while (dirent* e = readdir(listing)) {
      std::string name = e->d_name;
      const std::string suffix = managed_spool::kPayloadSuffix;
      // The leading dot matters: Dir::write builds files under names such as
      // ".tmp-<pid>-<n>-<name>", which end in the payload suffix while a payload is still being
      // written.
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          name[0] != '.') {
        names.push_back(std::move(name));
      }
    }
    closedir(listing);
  }
  // readdir promises no order; sorting makes the order of answers and reports repeatable for the
  // same set of names.
  std::sort(names.begin(), names.end());
  uint32_t answered = 0;
  for (const std::string& name : names) {
    const std::string id = managed_spool::payload_id_of(name);
    if (id.empty()) {
      // Without a valid identifier there is no answer name to write to, so such a file is only
      // reported, and again on each later pass while it remains.
      if (report) report(report_data, name.c_str(), kInvalidArg, "the name is not a payload identifier (32 lower-case hex digits) and .payload.json");
      continue;
    }
    const std::string answer_name = id + managed_spool::kAnswerSuffix;
    if (dir.exists(answer_name)) continue;
    std::string text;
    json answer;
    quelt_error_t result = 0;
    bool refused = false;
    std::string message;
    Payload payload;
    switch (dir.read(name, QUELT_LOOKUP_MANAGED_MAX_PAYLOAD_BYTES, &text, &why)) {
      // This continue belongs to the for loop, not to the switch: no answer is written, and the
      // name is neither counted nor reported.
      case managed_spool::Dir::Read::kMissing: continue;  // taken away meanwhile
      case managed_spool::Dir::Read::kRefused:
        refused = true;
        result = kInvalidFormat;
        message = why;
        break;
      case managed_spool::Dir::Read::kOk: {
        // Nesting is measured on the raw text before parsing. The false argument makes parse
        // return a discarded value instead of throwing, so too deep and malformed texts meet in
        // the one test below.
        json doc = online_wire::depth_within(text, online_wire::kMaxDepth) ? json::parse(text, nullptr, false)
                                                                            : json(json::value_t::discarded);
        if (doc.is_discarded()) {
          refused = true;
          result = kInvalidFormat;
          message = "it is not JSON of at most " + std::to_string(online_wire::kMaxDepth) + " levels";
        } else if (!payload_ok(doc, id, &payload, &why)) {
          refused = true;
          result = kInvalidFormat;
          message = why;
        }
        break;
      }
    }
    if (result == 0) {
      answer = answer_of(manager, mode, user, payload);
      std::string body = answer.dump() + "\n";
      // The limit counts the closing newline too, as that is what gets written. An answer over it
      // is replaced by a small refusal, which the requesting side can still read.
      if (body.size() > QUELT_LOOKUP_MANAGED_MAX_ANSWER_BYTES) {
        refused = true;
        result = kInvalidFormat;
        message = "its answer would hold " + std::to_string(body.size()) + " bytes, more than the " +
                  std::to_string(QUELT_LOOKUP_MANAGED_MAX_ANSWER_BYTES) + " allowed";
      } else if (answer.contains("error")) {
        // Reads the code back from the answer, so report receives the same code that the file
        // carries.
        parse_code(answer["error"]["code"], &result);
        message = answer["error"]["message"].get<std::string>();
      }
    }
    if (refused) {
      // Builds the document afresh, without request_id or echo, since a refused payload may not
      // have parsed at all. For an oversized answer this also drops the nodes.
      answer = {{"version", kFormatVersion},
                {"payload_id", id},
                {"error", {{"code", code_text(result)}, {"message", "the payload is refused: " + message}}}};
    }
    // A failed write ends the whole pass. Answers written earlier stay, and a later call skips
    // them and resumes with the rest.
    if (!dir.write(answer_name, answer.dump() + "\n", &why)) {
      if (out_answered) *out_answered = answered;
      return record(kSystem, api, why);
    }
    // Counts answer files written, including those that hold an error. The report follows the
    // write, so a reported result is already in the spool.
    ++answered;
    if (report) report(report_data, name.c_str(), result, message.c_str());
  }
  if (out_answered) *out_answered = answered;
  return record(0, api, "");
}

}  // namespace

}  // namespace managed

// The C entry point. JSON access and string building in serve can throw, so the whole body runs
// inside guarded.
extern "C" QUELT_API quelt_error_t quelt_lookup_managed_serve(const quelt_manager_handle* manager, const char* spool_dir,
                                                              uint32_t capability_mode, quelt_user_handle user,
                                                              quelt_lookup_managed_serve_fn report, void* report_data,
                                                              uint32_t* out_answered) {
  return managed::guarded("quelt_lookup_managed_serve", [&]() {
    return managed::serve(manager, spool_dir, capability_mode, user, report, report_data, out_answered);
  });
}
