// The online lookup provider: its counted start, the lookup handle, and
// execute, which answers each request from the response cache or from one
// HTTP call to the lookup service, as each request's cache policy says.
#include <pthread.h>
#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "cache.h"
#include "corx_utils.h"
#include "httplib.h"
#include "provider_kit.h"
#include "quelt_lookup_interface.h"
#include "quelt_lookup_online.h"
#include "quelt_manager.h"
#include "wire.h"

namespace online {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Result codes in this provider's package. kNotFoundWarn and kAborted are warnings, the others
// errors; execute relies on that to send the error status only for real failures.
constexpr uint32_t kPkg = QUELT_LOOKUP_ONLINE_PKG;
constexpr quelt_error_t kInvalidArg = QUELT_ERR(kPkg, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kNotFoundWarn = QUELT_WARN(kPkg, QUELT_CODE_NOT_FOUND);
constexpr quelt_error_t kNotFound = QUELT_ERR(kPkg, QUELT_CODE_NOT_FOUND);
constexpr quelt_error_t kInvalidFormat = QUELT_ERR(kPkg, QUELT_CODE_INVALID_FORMAT);
constexpr quelt_error_t kBadValue = QUELT_ERR(kPkg, QUELT_CODE_BAD_VALUE);
constexpr quelt_error_t kNotAvailable = QUELT_ERR(kPkg, QUELT_CODE_NOT_AVAILABLE);
constexpr quelt_error_t kTimeout = QUELT_ERR(kPkg, QUELT_CODE_TIMEOUT);
constexpr quelt_error_t kAborted = QUELT_WARN(kPkg, QUELT_CODE_ABORTED);
constexpr quelt_error_t kCallOrder = QUELT_ERR(kPkg, QUELT_CODE_CALL_ORDER);
constexpr quelt_error_t kHttp = QUELT_ERR(kPkg, QUELT_LOOKUP_ONLINE_CODE_HTTP);
constexpr quelt_error_t kInvalidInputText = QUELT_ERR(kPkg, QUELT_CODE_INVALID_INPUT_TEXT);

constexpr uint32_t kModuleId = 0x85;
constexpr const char* kModuleName = "quelt_lookup_online";
constexpr uint32_t kLookupTag = 0x0E11E100u;

// Provider states reported through the status callback.
constexpr uint32_t kStatusBegin = 8;
constexpr uint32_t kStatusEnd = 9;
constexpr uint32_t kStatusSending = 10;
constexpr uint32_t kStatusReceiving = 11;
constexpr uint32_t kStatusProgress = 12;
constexpr uint32_t kStatusError = 14;

// add_request compares against these exactly, case included, and refuses other types.
const char* const kLookupTypes[] = {"quelt_lookup_type_album", "quelt_lookup_type_track",
                                    "quelt_lookup_type_text_match", "quelt_lookup_type_lyric"};

// Default reads and fills the cache, NoCache does neither, SkipRead only fills it, and CacheOnly
// only reads it and never leads to a call.
enum class Policy { Default, NoCache, SkipRead, CacheOnly };

// The defaults stay wherever the settings given to start hold zero or null. The read timeout also
// bounds writes, and an empty ca_file leaves the system's authorities in use.
struct Settings {
  std::string service_url;
  uint32_t connect_timeout_ms = 3000;
  uint32_t read_timeout_ms = 10000;
  uint32_t max_answer_bytes = 32u << 20;
  // Bounds an answer that trickles in: each read may stay within the read timeout while the whole
  // takes far too long.
  uint32_t call_timeout_ms = 60000;
  std::string ca_file;
};

// What a start made; lookups hold it, so a stop does not pull it away.
struct State {
  Settings settings;
  // Null when the provider was started without a cache path.
  std::unique_ptr<Cache> cache;
};

using provider_kit::find_pair;
using provider_kit::Pairs;

// How an execute ended is read from two fields: answered with result 0 means response holds the
// answer; answered with another result means this request alone failed; unanswered with a result
// means the shared call failed; unanswered with 0 means the lookup stopped before reaching an
// answer.
struct Request {
  std::string id, type, tag;
  uint32_t flag = 0;
  Pairs data, options;
  Pairs sent_options;  // options as this execute sends them (with the locale's language)
  // A reference owned by the request, released at the next execute or with the lookup.
  quelt_kob_handle response = nullptr;
  quelt_error_t result = 0;
  std::string message;
  bool answered = false;
};

struct Lookup : provider_kit::LookupBase<State, Request, kLookupTag, kPkg> {
  ~Lookup() {
    for (Request& r : requests) quelt_manager_kob_release(r.response);
  }
};

// Shared by the whole process: start fills it, lookup_create takes the current state from it, and
// stop and the shutdown callback let go of it.
provider_kit::Starts<State> g_starts;

using provider_kit::record;

Lookup* as_lookup(quelt_lookup_handle h) { return provider_kit::as_lookup<Lookup>(h); }
quelt_error_t check(quelt_lookup_handle h) { return provider_kit::check<Lookup>(h); }
Request* find_request(Lookup* l, const char* id) { return l->find(id); }

// Runs a slot body, turning what the libraries throw into result codes:
// nothing crosses the C boundary.
template <class F>
quelt_error_t guarded(const char* api, F body) {
  return provider_kit::guarded(kPkg, "the online lookup provider", api, body);
}

// A status record of 32 bytes: the size the callers' byte counts expect.
struct StatusRecord {
  // Must stay the first member: the callback gets its address, which is then also the address of
  // the whole record.
  quelt_lookup_status status;
  uint64_t reserved;
};
static_assert(sizeof(StatusRecord) == 32, "status records are 32 bytes");

// Calls the status callback; true when it asked to stop.
bool report(const Lookup* l, uint32_t status, uint64_t value, const char* text = nullptr) {
  // Without a callback nobody can ask to stop.
  if (!l->callback) return false;
  // The size field names the whole 32-byte record, not just the status part.
  StatusRecord r = {{static_cast<uint32_t>(sizeof(StatusRecord)), status, value, text}, 0};
  uint8_t abort = 0;
  l->callback(l->callback_data, &r.status, &abort);
  // Only the value 1 stops the lookup; any other value counts as going on.
  return abort == 1;
}

// A missing or empty option means the default policy. An unknown value returns false and leaves
// `out` unset; execute then fails that one request and goes on with the others.
bool read_policy(const Request& r, Policy* out) {
  const std::string* v = find_pair(r.options, "quelt_lookup_option_cache_usage");
  if (!v || v->empty() || strcasecmp(v->c_str(), "quelt_lookup_option_value_cache_default") == 0) {
    *out = Policy::Default;
  } else if (strcasecmp(v->c_str(), "quelt_lookup_option_value_nocache") == 0) {
    *out = Policy::NoCache;
  } else if (strcasecmp(v->c_str(), "quelt_lookup_option_value_cache_skip_read") == 0) {
    *out = Policy::SkipRead;
  } else if (strcasecmp(v->c_str(), "quelt_lookup_option_value_cache_only") == 0) {
    *out = Policy::CacheOnly;
  } else {
    return false;
  }
  return true;
}

// Folds ASCII letters only and ignores the C locale, so UTF-8 bytes pass unchanged and a stored
// cache key is the same under any locale.
std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Keys compared ignoring case, the last value of a key counting: the same
// reading the service gives a request, so two requests with one key ask
// the same.
json canonical_pairs(const Pairs& pairs, const char* skip) {
  // The JSON object keeps its keys sorted, so the order in which pairs were added does not matter:
  // ("B","1"), ("a","2"), ("b","3") gives {"a":"2","b":"3"}.
  json out = json::object();
  for (const auto& p : pairs) {
    std::string k = lower(p.first);
    // `skip` is compared with the folded key, so it must be given in lower case.
    if (skip && k == skip) continue;
    out[k] = p.second;
  }
  return out;
}

// Needs sent_options, which execute fills first. The request id is left out, so the same question
// under another id finds the answer. The cache usage is left out too, so an answer stored under
// the default policy is found by a cache-only request.
std::string cache_key(const std::string& url, const Lookup* l, const Request& r) {
  Pairs lookup_options;
  for (const auto& p : l->options) {
    std::string k = lower(p.first);
    // The service is already in the key as `url`, which may come from the start settings instead,
    // and the network interface only chooses the way there.
    if (k != "quelt_lookup_option_serviceurl" && k != "quelt_lookup_option_networkintf") lookup_options.push_back(p);
  }
  json key = {{"service", url},
              {"type", r.type},
              {"tag", r.tag},
              {"flag", r.flag},
              {"data", canonical_pairs(r.data, nullptr)},
              {"options", canonical_pairs(r.sent_options, "quelt_lookup_option_cache_usage")},
              {"lookup_options", canonical_pairs(lookup_options, nullptr)}};
  return key.dump();
}

// Keeps SIGPIPE from the calling thread while a call writes to a socket the
// peer may have closed: the application's signal handling is its own, and a
// library may neither change it nor let a closed socket end the process. A
// SIGPIPE raised meanwhile is taken off the thread before the mask returns.
class SigpipeGuard {
 public:
  // Notes a SIGPIPE that was already pending before blocking the signal: that one belongs to the
  // application and must still reach it.
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    // Takes only a SIGPIPE raised during the guard's life. This must come before the mask is
    // restored, since unblocking would deliver the pending signal and, by default, end the
    // process.
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        // A zero timeout makes sigtimedwait poll instead of wait.
        timespec none = {0, 0};
        sigtimedwait(&pipe_, nullptr, &none);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

// A text of a peer as a message may show it: printable ASCII and UTF-8
// kept, control bytes dropped, at most 400 bytes.
std::string shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Cut only where a character starts.
    if (out.size() >= 400 && (c & 0xC0) != 0x80) {
      out += "...";
      break;
    }
    // Bytes from 0x80 up pass, which keeps UTF-8 whole; line breaks and tabs go, so a peer's text
    // stays on one line of a message.
    if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
  }
  return out;
}

struct Url {
  std::string origin;  // scheme://host[:port]
  std::string prefix;  // path before /v1/..., without a trailing '/'
};

// Reads scheme://host[:port][/path]. The host is a name of at most 253
// bytes (what DNS allows) or a bracketed IPv6 address, the port a number
// from 1 to 65535: the HTTP library matches the origin with a recursive
// expression, so an endless host must never reach it.
bool parse_url(const std::string& text, Url* out) {
  size_t scheme_end = text.find("://");
  if (scheme_end == std::string::npos) return false;
  std::string scheme = lower(text.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return false;
  size_t host_start = scheme_end + 3;
  size_t path_start = text.find('/', host_start);
  std::string host = text.substr(host_start, path_start == std::string::npos ? std::string::npos : path_start - host_start);
  // Refuses user names before an '@' and a query or fragment that follows the host without a
  // slash.
  if (host.empty() || host.find_first_of(" @?#") != std::string::npos) return false;
  // An IPv6 address has colons of its own, so its port is looked for after the bracket. In
  // "[::1]:8080" the search finds index 4, the step below moves it to the colon at 5, and the name
  // is "[::1]" with port "8080".
  size_t port_colon = host[0] == '[' ? host.find("]:") : host.rfind(':');
  if (host[0] == '[') {
    if (host.find(']') == std::string::npos) return false;
    if (port_colon != std::string::npos) ++port_colon;
  }
  std::string name = port_colon == std::string::npos ? host : host.substr(0, port_colon);
  if (name.empty() || name.size() > 253) return false;
  if (port_colon != std::string::npos) {
    std::string port = host.substr(port_colon + 1);
    // The digit check comes first because strtoul would accept blanks and a sign. Five digits
    // cannot overflow it, and 99999 still fails the range test below.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long n = strtoul(port.c_str(), nullptr, 10);
    if (n < 1 || n > 65535) return false;
  }
  out->origin = scheme + "://" + host;
  // A URL without a path and one with just "/" both end with an empty prefix.
  out->prefix = path_start == std::string::npos ? "" : text.substr(path_start);
  while (!out->prefix.empty() && out->prefix.back() == '/') out->prefix.pop_back();
  // The lookup path is appended to the prefix, so a query or fragment in it would swallow that
  // path.
  return out->prefix.find_first_of(" ?#") == std::string::npos;
}

// One request answered from a node list (the service's or the cache's):
// false with `why` when the list is bad.
bool answer_from_nodes(const json& nodes, quelt_kob_handle* out, std::string* why, quelt_error_t* rc) {
  // A nonzero `rc` marks a failure on this side rather than a bad list. execute ends the lookup on
  // the first, and treats the second as a cache miss.
  return online_wire::nodes_to_kob(nodes, out, why, rc);
}

// What one HTTP call gave.
struct CallResult {
  quelt_error_t rc = 0;
  std::string message;
};

// Sends the pending requests in one call and fills their answers. On any
// failure no request of the call is answered and nothing is cached.
CallResult call_service(Lookup* l, const std::string& url_text, const std::vector<Request*>& pending,
                        const std::vector<Policy>& policies) {
  // `pending` and `policies` run in parallel: the same index means the same request. Failures
  // return before the loop that fills in the answers, which makes the call all or nothing.
  CallResult result;
  const Settings& settings = l->state->settings;
  Url url;
  if (url_text.empty()) {
    result = {kInvalidArg,
              "no lookup service is set: give the lookup option quelt_lookup_option_serviceurl (the query option "
              "quelt_queryopt_service_url) or a service URL when starting the online provider"};
    return result;
  }
  // A URL from the lookup option has not been checked before this point; set_option takes any
  // valid text.
  if (!parse_url(url_text, &url)) {
    result = {kInvalidArg, "the lookup service URL \"" + shown(url_text) +
                               "\" is not an http:// or https:// URL of the form scheme://host[:port][/path] (a host name of at most 253 "
                               "characters, a port from 1 to 65535)"};
    return result;
  }
  // Pairs travel as two-element arrays in the order they were added, repeated keys included; only
  // the cache key folds them.
  json requests = json::array();
  for (const Request* r : pending) {
    json data = json::array(), options = json::array();
    for (const auto& p : r->data) data.push_back(json::array({p.first, p.second}));
    for (const auto& p : r->sent_options) options.push_back(json::array({p.first, p.second}));
    requests.push_back(
        {{"id", r->id}, {"type", r->type}, {"tag", r->tag}, {"flag", r->flag}, {"data", data}, {"options", options}});
  }
  json call_options = json::array();
  for (const auto& p : l->options) {
    std::string k = lower(p.first);
    // These two options steer this side's connection and are not passed on to the service.
    if (k != "quelt_lookup_option_serviceurl" && k != "quelt_lookup_option_networkintf") {
      call_options.push_back(json::array({p.first, p.second}));
    }
  }
  // Compact output; the replace handler puts a substitute character for invalid UTF-8, where the
  // default would throw.
  std::string body = json{{"version", online_wire::kVersion}, {"options", call_options}, {"requests", requests}}.dump(
      -1, ' ', false, json::error_handler_t::replace);

  httplib::Client client(url.origin);
  // The library takes seconds and microseconds: 3500 ms becomes 3 s and 500000 µs.
  client.set_connection_timeout(settings.connect_timeout_ms / 1000, (settings.connect_timeout_ms % 1000) * 1000);
  client.set_read_timeout(settings.read_timeout_ms / 1000, (settings.read_timeout_ms % 1000) * 1000);
  client.set_write_timeout(settings.read_timeout_ms / 1000, (settings.read_timeout_ms % 1000) * 1000);
  // Keeps the body as it came over the wire, so the size bound applies to the very bytes received.
  client.set_decompress(false);
  // A redirect is not followed; it comes back as a status other than 200 and is reported as such.
  client.set_follow_location(false);
  client.set_keep_alive(false);
  // An https service must show a certificate that chains to the given
  // authorities (or the system's) and names its host.
  client.enable_server_certificate_verification(true);
  if (!settings.ca_file.empty()) client.set_ca_cert_path(settings.ca_file);
  const std::string* intf = find_pair(l->options, "quelt_lookup_option_networkintf");
  if (intf && !intf->empty()) client.set_interface(*intf);

  // When a handler returns false, send merely fails. These flags keep the reason and are therefore
  // looked at before the library's own error.
  bool aborted = false, too_big = false, too_long = false;
  // Set before the connection is made, so connecting and sending use up part of the time.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(settings.call_timeout_ms);
  int status = 0;
  std::string answer;
  httplib::Request req;
  req.method = "POST";
  req.path = url.prefix + online_wire::kLookupPath;
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  req.body = body;
  // Runs once the headers are in and before the body; returning false cancels the call.
  req.response_handler = [&](const httplib::Response& res) {
    status = res.status;
    // The service has taken the whole request once it answers.
    if (report(l, kStatusSending, body.size())) {
      aborted = true;
      return false;
    }
    // Refuses a declared oversize before any of the body is read. An answer without this header,
    // or with one that reads as 0, is still bounded by the receiver below.
    if (res.has_header("Content-Length")) {
      uint64_t n = strtoull(res.get_header_value("Content-Length").c_str(), nullptr, 10);
      if (n > settings.max_answer_bytes) {
        too_big = true;
        return false;
      }
    }
    return true;
  };
  // Runs for each piece of the body as it arrives.
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    if (Clock::now() > deadline) {
      too_long = true;
      return false;
    }
    // Checked before appending, so the buffer never passes the bound: with a bound of 100 and 90
    // bytes held, a piece of 20 ends the call.
    if (answer.size() + n > settings.max_answer_bytes) {
      too_big = true;
      return false;
    }
    answer.append(data, n);
    // The value reported is the size of this piece, not the running total.
    if (report(l, kStatusReceiving, n)) {
      aborted = true;
      return false;
    }
    return true;
  };
  httplib::Response res;
  httplib::Error error = httplib::Error::Success;
  Clock::time_point started = Clock::now();
  bool sent = false;
  {
    // The handlers above run inside send, so the status callback is also called with SIGPIPE
    // blocked.
    SigpipeGuard no_sigpipe;
    sent = client.send(req, res, error);
  }
  // The library reports some timeouts as plain connection or read errors; the time spent tells
  // them apart below.
  uint64_t waited_ms =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  const std::string where = "the lookup service at " + shown(url_text);
  if (aborted) return {kAborted, "the lookup was aborted by its status callback"};
  if (too_long) {
    return {kTimeout, where + " took longer than the " + std::to_string(settings.call_timeout_ms) +
                          " ms a whole call may take; try again later"};
  }
  if (too_big) {
    return {kInvalidFormat, where + " sent an answer larger than the " + std::to_string(settings.max_answer_bytes) +
                                " bytes accepted; ask for smaller result ranges"};
  }
  if (!sent) {
    switch (error) {
      case httplib::Error::Connection:
      case httplib::Error::ConnectionTimeout:
        // A plain connection error counts as a timeout when it came within 50 ms of the limit.
        // With 3000 ms, a failure after 2960 ms is a timeout, and one after 5 ms means that
        // nothing listens.
        if (error == httplib::Error::ConnectionTimeout || waited_ms + 50 >= settings.connect_timeout_ms) {
          return {kTimeout, where + " did not accept a connection within " +
                                std::to_string(settings.connect_timeout_ms) + " ms; check that it runs and is reachable"};
        }
        return {kNotAvailable, where + " cannot be reached (nothing listens there, or no route); start the service, "
                                       "or correct its URL"};
      case httplib::Error::BindIPAddress:
        return {kInvalidArg, "the network interface \"" + shown(intf ? *intf : "") +
                                 "\" (quelt_lookup_option_networkintf) does not exist here or has no address"};
      case httplib::Error::Write:
        return {kNotAvailable, where + " closed the connection while the call was being sent; check that it is a "
                                       "lookup service and that it runs"};
      case httplib::Error::Read:
        // The same test with 100 ms of slack: at the default of 10000 ms, a read error from 9900
        // ms on is a timeout, and an earlier one means that the connection was closed.
        if (waited_ms + 100 >= settings.read_timeout_ms) {
          return {kTimeout, where + " sent nothing for " + std::to_string(settings.read_timeout_ms) +
                                " ms; try again later, or raise the read timeout"};
        }
        return {kInvalidFormat, where + " closed the connection before its answer was complete (" +
                                    std::to_string(answer.size()) + " bytes came); try again"};
      case httplib::Error::SSLConnection:
      case httplib::Error::SSLLoadingCerts:
      case httplib::Error::SSLServerVerification:
        return {kNotAvailable, where + " could not be reached over TLS (" + httplib::to_string(error) +
                                   "); check its certificate and the URL's scheme"};
      default:
        return {kNotAvailable, where + " could not be asked (" + httplib::to_string(error) + ")"};
    }
  }
  if (status != 200) {
    std::string said;
    // The error text is optional. A body {"error":{"message":"busy"}} with status 503 adds ":
    // busy"; a body nested too deep or not of this shape leaves just the status, as a failed parse
    // yields a value that is no object.
    if (online_wire::depth_within(answer, 4)) {
      json e = json::parse(answer, nullptr, false);
      if (e.is_object() && e.contains("error") && e["error"].is_object() && e["error"].contains("message") &&
          e["error"]["message"].is_string()) {
        said = ": " + shown(e["error"]["message"].get<std::string>());
      }
    }
    return {kHttp, where + " answered HTTP " + std::to_string(status) + said};
  }
  std::vector<std::string> ids;
  std::vector<bool> keep_text;
  for (size_t i = 0; i < pending.size(); ++i) {
    ids.push_back(pending[i]->id);
    // Asks for the text of the nodes only under the policies that fill the cache.
    keep_text.push_back(policies[i] == Policy::Default || policies[i] == Policy::SkipRead);
  }
  // Everything is checked and built before any request is answered.
  std::vector<online_wire::ReadResponse> read;
  std::string why;
  quelt_error_t host_rc = 0;
  if (!online_wire::read_answer(answer, ids, keep_text, &read, &why, &host_rc)) {
    // Running out of memory here is not the service's fault, so it is told apart from a malformed
    // answer.
    if (host_rc) return {host_rc, "the answer could not be built (out of memory)"};
    return {kInvalidFormat, where + " sent a malformed answer: " + why};
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    Request* r = pending[i];
    online_wire::ReadResponse& got = read[i];
    r->answered = true;
    r->response = got.kob;
    // The reference has moved to the request; clearing the source leaves one owner.
    got.kob = nullptr;
    if (got.refused) {
      // The service's code keeps its number, in this provider's package;
      // anything that is not an error code counts as a malformed answer.
      r->result = (got.code & 0x80000000u) ? QUELT_ERR(kPkg, QUELT_CODE(got.code)) : kInvalidFormat;
      r->message = "the lookup service refused request \"" + shown(r->id) + "\": " + shown(got.message);
      // A refusal concerns this request alone and is not cached; the others in the call still get
      // their answers.
      continue;
    }
    if (!got.nodes_text.empty() && l->state->cache) l->state->cache->put(cache_key(url_text, l, *r), got.nodes_text);
  }
  // The code is 0 here even if the service refused single requests; those refusals are kept in
  // each request's result.
  return result;
}

// Works in three steps: reset every request, answer what the cache can, then send the rest in one
// call. Failures of single requests are left for get_response, while an abort or a failed call is
// also the return value.
quelt_error_t execute(quelt_lookup_handle h, quelt_locale_handle locale) {
  Lookup* l = as_lookup(h);
  // The locale's language travels as the option the service reads when a
  // request names no language of its own; it is part of what the request
  // asks, so of its cache key too.
  const char* language = nullptr;
  if (locale) {
    const char* group = nullptr;
    const char* region = nullptr;
    // A failed call may leave anything in the pointer, so it is cleared and the request goes
    // without a locale language.
    if (quelt_manager_locale_info(locale, &group, &language, &region) != 0) language = nullptr;
  }
  // A lookup may be executed again, so what the last run left is released and cleared first.
  for (Request& r : l->requests) {
    quelt_manager_kob_release(r.response);
    r.response = nullptr;
    r.answered = false;
    r.result = 0;
    r.message.clear();
    // Copied afresh from the caller's options; otherwise the language added below would pile up
    // with each execute.
    r.sent_options = r.options;
    const std::string* wanted = find_pair(r.options, "quelt_lookup_option_language");
    const std::string* locale_wanted = find_pair(r.options, "quelt_lookup_option_locale_language");
    // The locale only fills a gap: a nonempty language or locale language set on the request wins.
    if (language && *language && (!wanted || wanted->empty()) && (!locale_wanted || locale_wanted->empty())) {
      r.sent_options.emplace_back("quelt_lookup_option_locale_language", language);
    }
  }
  // Set before the first chance to abort, so that get_response then reports the abort and not a
  // wrong call order.
  l->executed = true;
  const std::string* url_option = find_pair(l->options, "quelt_lookup_option_serviceurl");
  // A nonempty URL set on the lookup wins over the one given at start. The result is part of the
  // cache key, so it is settled before the cache is asked.
  const std::string url = url_option && !url_option->empty() ? *url_option : l->state->settings.service_url;
  if (report(l, kStatusBegin, 0)) return record(kAborted, "lookup_execute", "the lookup was aborted by its status callback");
  std::vector<Request*> pending;
  std::vector<Policy> policies;
  Cache* cache = l->state->cache.get();
  for (Request& r : l->requests) {
    Policy policy;
    if (!read_policy(r, &policy)) {
      r.answered = true;
      r.result = kBadValue;
      // The option can be dereferenced: read_policy returns false only for a value it has found.
      r.message = "the cache usage \"" + shown(*find_pair(r.options, "quelt_lookup_option_cache_usage")) +
                  "\" is none of quelt_lookup_option_value_cache_default, _nocache, _cache_skip_read, _cache_only";
      continue;
    }
    if (policy == Policy::Default || policy == Policy::CacheOnly) {
      std::string stored;
      // A stored text that does not parse or build counts as a miss. Under the default policy the
      // request then goes to the service, and a new answer replaces the stored one.
      if (cache && cache->get(cache_key(url, l, r), &stored)) {
        std::string why;
        quelt_error_t host_rc = 0;
        json nodes = json::parse(stored, nullptr, false);
        if (online_wire::depth_within(stored, online_wire::kMaxDepth) && !nodes.is_discarded() &&
            answer_from_nodes(nodes, &r.response, &why, &host_rc)) {
          r.answered = true;
          continue;
        }
        if (host_rc) return record(host_rc, "lookup_execute", "out of memory building a cached answer");
      }
      if (policy == Policy::CacheOnly) {
        r.answered = true;
        r.result = kNotFound;
        r.message = cache ? "no cached answer for request \"" + shown(r.id) +
                                "\", and the cache-only lookup mode does not ask the lookup service"
                          : "the cache-only lookup mode needs a response cache, and the online provider was started "
                            "without one (cache_path)";
        continue;
      }
    }
    // What arrives here is a default request the cache could not answer, or one whose policy skips
    // the cache.
    pending.push_back(&r);
    policies.push_back(policy);
  }
  // Percent of requests settled without a call: with 4 requests and 1 pending, 300 / 4 gives 75.
  // Requests that failed above count as settled, and the test for an empty list comes first to
  // avoid dividing by zero.
  if (!l->requests.empty() && report(l, kStatusProgress, (l->requests.size() - pending.size()) * 100 / l->requests.size())) {
    return record(kAborted, "lookup_execute", "the lookup was aborted by its status callback");
  }
  // With nothing pending no connection is made, so a lookup served wholly from the cache works
  // without a service URL.
  if (!pending.empty()) {
    CallResult call = call_service(l, url, pending, policies);
    if (call.rc) {
      // Each request the call carried answers with the call's failure.
      for (Request* r : pending) {
        // `answered` stays false here. Requests served from the cache keep their answers and can
        // still be fetched although execute returns the failure.
        r->result = call.rc;
        r->message = call.message;
      }
      // An abort is a warning and is not announced as an error. The callback's wish to stop is
      // ignored, as the lookup ends here anyway.
      if (QUELT_IS_ERROR(call.rc)) report(l, kStatusError, call.rc, call.message.c_str());
      return record(call.rc, "lookup_execute", call.message);
    }
  }
  // An abort at this point changes the return value only; the answers already filled in stay
  // available.
  if (report(l, kStatusEnd, 100)) return record(kAborted, "lookup_execute", "the lookup was aborted by its status callback");
  return record(0, "lookup_execute", "");
}

// ---- the table's slots -----------------------------------------------------

quelt_error_t lookup_create(const void* iface, quelt_lookup_status_fn callback, void* callback_data,
                            quelt_lookup_handle* out) {
  return guarded("lookup_create", [&]() -> quelt_error_t {
    return provider_kit::create<Lookup>(iface, g_starts.current(),
                                        "the online lookup provider is not started (quelt_lookup_online_start)",
                                        callback, callback_data, out);
  });
}

quelt_error_t add_request(quelt_lookup_handle h, const char* type, const char* id, const char* tag, uint32_t flag) {
  return guarded("lookup_add_request", [&]() -> quelt_error_t {
    return provider_kit::add_request<Lookup>(
        h, type, id, tag, flag, "not a lookup handle of the online provider",
        [](const char* type) {
          // The type must match a list entry exactly.
          return std::any_of(std::begin(kLookupTypes), std::end(kLookupTypes),
                             [type](const char* t) { return strcmp(t, type) == 0; });
        },
        "the online provider answers album, track, text match and lyric lookups only");
  });
}

quelt_error_t add_pair(const char* api, quelt_lookup_handle h, const char* id, const char* key, const char* text,
                       bool option) {
  // Shared checks for request data and request options. An empty text is allowed, an empty key is
  // not. Bad UTF-8 is refused here, where the caller learns which key it belongs to, and not later
  // when the call is built.
  auto valid = [api](const char* id, const char* key, const char* text) -> quelt_error_t {
    if (!id || !key || !*key || !text) return record(kInvalidArg, api, std::string(api) + " was given a null or empty argument");
    if (!online_wire::key_ok(key)) return record(kInvalidArg, api, "a key must be 1 to 128 printable ASCII bytes");
    if (!corx_string_is_valid_utf8(text)) {
      return record(kInvalidInputText, api,
                    std::string("the text of ") + key + " is not valid UTF-8; the lookup service takes UTF-8 only");
    }
    return 0;
  };
  return guarded(api, [&]() -> quelt_error_t {
    return provider_kit::add_pair<Lookup>(api, h, id, key, text, option, "not a lookup handle of the online provider",
                                          valid);
  });
}

// The last argument is part of the slot's signature and is not used.
quelt_error_t add_data(quelt_lookup_handle h, const char* id, const char* key, const char* text, uint32_t) {
  return add_pair("lookup_add_data", h, id, key, text, false);
}

quelt_error_t set_request_option(quelt_lookup_handle h, const char* id, const char* key, const char* text) {
  return add_pair("lookup_set_request_option", h, id, key, text, true);
}

quelt_error_t set_option(quelt_lookup_handle h, const char* key, const char* text) {
  return guarded("lookup_set_option", [&]() -> quelt_error_t {
    if (quelt_error_t rc = check(h)) return record(rc, "lookup_set_option", "not a lookup handle of the online provider");
    if (!key || !*key || !text || !online_wire::key_ok(key)) {
      return record(kInvalidArg, "lookup_set_option", "lookup_set_option needs a printable ASCII key and a text");
    }
    if (!corx_string_is_valid_utf8(text)) {
      return record(kInvalidInputText, "lookup_set_option",
                    std::string("the text of ") + key + " is not valid UTF-8; the lookup service takes UTF-8 only");
    }
    // Applies to the whole lookup. Setting a key again appends a second pair instead of replacing
    // the first, and the list is read at the next execute.
    as_lookup(h)->options.emplace_back(key, text);
    return 0;
  });
}

// The user handle is not used by this provider.
quelt_error_t lookup_execute(quelt_lookup_handle h, quelt_user_handle, quelt_locale_handle locale) {
  return guarded("lookup_execute", [&]() -> quelt_error_t {
    if (quelt_error_t rc = check(h)) return record(rc, "lookup_execute", "not a lookup handle of the online provider");
    return execute(h, locale);
  });
}

// Sets `out` only on success. An unknown id is looked for before the call order is checked, so it
// gives the not-found warning even before an execute.
quelt_error_t get_response(quelt_lookup_handle h, const char* id, quelt_kob_handle* out) {
  return guarded("lookup_get_response", [&]() -> quelt_error_t {
    if (quelt_error_t rc = check(h)) return record(rc, "lookup_get_response", "not a lookup handle of the online provider");
    Lookup* l = as_lookup(h);
    if (!id || !out) return record(kInvalidArg, "lookup_get_response", "lookup_get_response was given a null argument");
    Request* r = find_request(l, id);
    if (!r) return kNotFoundWarn;
    if (!l->executed) return record(kCallOrder, "lookup_get_response", "responses come after lookup_execute");
    // With a result, the shared call failed and its message is given; without one, the lookup
    // ended before this request was settled.
    if (!r->answered) {
      if (r->result) return record(r->result, "lookup_get_response", r->message);
      return record(kAborted, "lookup_get_response",
                    "the lookup was aborted before this request was answered");
    }
    if (r->result) return record(r->result, "lookup_get_response", r->message);
    // The caller gets a reference of its own and must release it; the request keeps its own until
    // the next execute.
    if (quelt_error_t rc = quelt_manager_kob_addref(r->response)) return rc;
    *out = r->response;
    return 0;
  });
}

// The slots are filled by position, so the order of the functions matters.
const quelt_lookup_interface kTable = provider_kit::table<Lookup>(
    {lookup_create, add_request, add_data, set_request_option, set_option, lookup_execute, get_response});

// Handed over in kRegistration for the manager's shutdown.
quelt_error_t shutdown_callback() {
  g_starts.reset();
  return 0;
}

const provider_kit::Registration kRegistration = {kPkg, kModuleId, kModuleName, shutdown_callback, &kTable,
                                                  QUELT_LOOKUP_ONLINE_CAPABILITIES,
                                                  "the manager refused to register the online lookup provider",
                                                  "the online lookup provider"};

quelt_error_t start(const quelt_manager_handle* manager, const quelt_lookup_online_settings* s) {
  // Fills a new State from the settings, which may be null; fields that are zero or null keep
  // their defaults.
  auto make = [](State& state, const quelt_lookup_online_settings* s, std::string* why) -> quelt_error_t {
    // Cache bounds unless the settings give others: 67108864 bytes and 604800 seconds.
    uint64_t cache_bytes = 64ull << 20;
    uint32_t cache_age = 7 * 24 * 3600;
    if (s) {
      if (s->service_url) state.settings.service_url = s->service_url;
      if (s->connect_timeout_ms) state.settings.connect_timeout_ms = s->connect_timeout_ms;
      if (s->read_timeout_ms) state.settings.read_timeout_ms = s->read_timeout_ms;
      if (s->max_answer_bytes) state.settings.max_answer_bytes = s->max_answer_bytes;
      if (s->call_timeout_ms) state.settings.call_timeout_ms = s->call_timeout_ms;
      if (s->ca_file) state.settings.ca_file = s->ca_file;
      if (s->cache_max_bytes) cache_bytes = s->cache_max_bytes;
      if (s->cache_max_age_s) cache_age = s->cache_max_age_s;
      // A bad URL fails the start rather than the first lookup. An empty one is accepted, since
      // each lookup can name its own service.
      if (!state.settings.service_url.empty()) {
        Url url;
        if (!parse_url(state.settings.service_url, &url)) {
          *why = "the service URL \"" + shown(state.settings.service_url) +
                 "\" is not an http:// or https:// URL of the form scheme://host[:port][/path] (a host name of at most "
                 "253 characters, a port from 1 to 65535)";
          return kInvalidArg;
        }
      }
      // Without a path there is no cache. With one, a cache that cannot be opened fails the start
      // instead of being left out silently.
      if (s->cache_path && *s->cache_path) {
        state.cache = std::make_unique<Cache>(cache_bytes, cache_age);
        if (!state.cache->open(s->cache_path, why)) return kInvalidFormat;
      }
    }
    return 0;
  };
  return g_starts.start("quelt_lookup_online_start", kRegistration, manager, s, "quelt_lookup_online_settings", make);
}

}  // namespace

}  // namespace online

extern "C" QUELT_API quelt_error_t quelt_lookup_online_start(const quelt_manager_handle* manager,
                                                             const quelt_lookup_online_settings* settings) {
  return online::start(manager, settings);
}

extern "C" QUELT_API quelt_error_t quelt_lookup_online_stop(void) {
  return online::guarded("quelt_lookup_online_stop", []() -> quelt_error_t {
    return online::g_starts.stop(QUELT_LOOKUP_ONLINE_PKG, "quelt_lookup_online_stop",
                                  "the online lookup provider is not started");
  });
}
