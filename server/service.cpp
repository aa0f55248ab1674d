// The lookup service: a call's JSON checked and turned into one lookup on
// the local catalog provider, its answers turned back into JSON; and the
// HTTP server around it with limits and access logs.
#include "service.h"

#include <stdio.h>
#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "httplib.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "wire.h"

namespace trackfind_server {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Bound in bytes, not characters, on each request's id, type and tag.
constexpr size_t kMaxIdBytes = 256;

// Writes eight hex digits, zero-padded: 31 becomes "0x0000001F", ten characters that fit the
// buffer with their NUL.
std::string code_text(quelt_error_t code) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

// `requests` goes only to the access log, not into the body. The message may quote bytes of the
// call that are not UTF-8; the replace handler substitutes them where dump() would otherwise
// throw.
Reply error_reply(int status, const std::string& code, const std::string& message, size_t requests = 0) {
  Reply r;
  r.status = status;
  r.requests = requests;
  r.body = json{{"version", online_wire::kVersion}, {"error", {{"code", code}, {"message", message}}}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
  return r;
}

// The last message the calling thread's error record holds, or `fallback`.
std::string recorded_message(const char* fallback) {
  const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
  return info && info->message && *info->message ? info->message : fallback;
}

// A [key, text] list of pairs; false with `why` when it is none.
bool read_pairs(const json& doc, const char* name, const std::string& where, std::string* why) {
  auto it = doc.find(name);
  // An absent list is valid and means no pairs.
  if (it == doc.end()) return true;
  if (!it->is_array()) {
    *why = where + ": \"" + name + "\" is not an array";
    return false;
  }
  if (it->size() > 4096) {
    *why = where + ": \"" + name + "\" holds more than 4096 pairs";
    return false;
  }
  for (const json& p : *it) {
    // The order matters: type and size are tested before get_ref, which throws on a value of
    // another type. A NUL is refused because lookup() passes the texts on as C strings, which
    // would end at it.
    if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string() ||
        !online_wire::key_ok(p[0].get_ref<const std::string&>()) ||
        p[1].get_ref<const std::string&>().size() > online_wire::kMaxTextBytes ||
        p[1].get_ref<const std::string&>().find('\0') != std::string::npos) {
      *why = where + ": \"" + name + "\" holds an item that is not a [key, text] pair of printable ASCII key and "
             "text without NUL";
      return false;
    }
  }
  return true;
}

// The deadline of one call, checked by the provider's status callback
// between requests.
struct Deadline {
  // Fixed once per call; all requests of the call share it.
  Clock::time_point until;
  bool passed = false;
};

// `passed` stays set once the time is over, which lets lookup() tell its own abort from an error
// of the provider.
void on_status(void* data, const quelt_lookup_status*, uint8_t* abort) {
  auto* d = static_cast<Deadline*>(data);
  if (Clock::now() > d->until) {
    d->passed = true;
    if (abort) *abort = 1;
  }
}

// A lookup handle released when the guard goes.
class LookupGuard {
 public:
  // The interface is borrowed and must outlive the guard.
  explicit LookupGuard(const quelt_lookup_interface* iface) : iface_(iface) {}
  ~LookupGuard() {
    // The handle is still null when lookup_create failed without giving one.
    if (handle_) iface_->lookup_release(handle_);
  }
  LookupGuard(const LookupGuard&) = delete;
  LookupGuard& operator=(const LookupGuard&) = delete;
  quelt_lookup_handle* out() { return &handle_; }
  quelt_lookup_handle get() const { return handle_; }

 private:
  const quelt_lookup_interface* iface_;
  quelt_lookup_handle handle_ = nullptr;
};

}  // namespace

Service::~Service() {
  if (iface_) iface_->interface_release(iface_);
}

// Must have returned true before lookup() is called, which uses iface_ without testing it. The
// interface is held until the destructor releases it.
bool Service::open(const quelt_manager_handle* manager, std::string* why) {
  const void* iface = nullptr;
  if (!manager || manager->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_LOCAL_CAPABILITIES, 0, &iface) != 0 ||
      !iface) {
    *why = "the local catalog provider is not started";
    return false;
  }
  iface_ = static_cast<const quelt_lookup_interface*>(iface);
  return true;
}

// Does not touch the catalog: "ok" says that the process answers, not that lookups succeed.
Reply Service::health() const {
  Reply r;
  r.body = json{{"version", online_wire::kVersion}, {"status", "ok"}}.dump();
  return r;
}

// Checks the whole call before the provider sees any of it, so one malformed request fails the
// call with a 4xx. After that, a request the provider refuses gets its own error while the others
// are still answered. Failures of creating or executing the lookup again end the call as a whole.
Reply Service::lookup(const std::string& body) const {
  // Counts refused calls too, as it comes before every check.
  calls_.fetch_add(1);
  if (body.size() > limits_.max_body_bytes) {
    return error_reply(413, "body_too_large",
                       "the call's body has " + std::to_string(body.size()) + " bytes, more than the " +
                           std::to_string(limits_.max_body_bytes) + " this service accepts; send fewer requests");
  }
  // Works on the raw text, so a body nested too deeply is turned away before a document is built
  // from it.
  if (!online_wire::depth_within(body, limits_.max_depth)) {
    return error_reply(400, "too_deep",
                       "the call's JSON nests deeper than " + std::to_string(limits_.max_depth) + " levels");
  }
  json doc;
  try {
    doc = json::parse(body);
  } catch (const json::exception& e) {
    return error_reply(400, "bad_json", std::string("the call is not valid JSON (UTF-8): ") + e.what());
  }
  if (!doc.is_object()) return error_reply(400, "bad_call", "the call is not a JSON object");
  auto version = doc.find("version");
  // The integer test comes first: 1.0 or "1" is refused instead of being converted.
  if (version == doc.end() || !version->is_number_integer() || version->get<int64_t>() != online_wire::kVersion) {
    return error_reply(400, "bad_version",
                       "the call does not carry \"version\": " + std::to_string(online_wire::kVersion) +
                           ", the only wire version this service speaks");
  }
  std::string why;
  if (!read_pairs(doc, "options", "the call", &why)) return error_reply(400, "bad_call", why);
  auto requests = doc.find("requests");
  if (requests == doc.end() || !requests->is_array() || requests->empty()) {
    return error_reply(400, "bad_call", "the call has no \"requests\" array with at least one request");
  }
  const size_t count = requests->size();
  if (count > limits_.max_requests) {
    return error_reply(413, "too_many_requests",
                       "the call carries " + std::to_string(count) + " requests, more than the " +
                           std::to_string(limits_.max_requests) + " this service answers in one call; split it",
                       count);
  }
  // Answers are fetched by id below, so two requests sharing one could not be told apart.
  std::unordered_set<std::string> ids;
  for (size_t i = 0; i < count; ++i) {
    const json& r = (*requests)[i];
    std::string where = "request " + std::to_string(i);
    if (!r.is_object()) return error_reply(400, "bad_call", where + " is not an object", count);
    // All three must be present as strings, though type and tag may be empty here. The unchecked
    // r["id"], r["type"] and r["tag"] further down rely on this loop.
    for (const char* field : {"id", "type", "tag"}) {
      auto f = r.find(field);
      if (f == r.end() || !f->is_string() || f->get_ref<const std::string&>().size() > kMaxIdBytes ||
          f->get_ref<const std::string&>().find('\0') != std::string::npos) {
        return error_reply(400, "bad_call", where + ": \"" + field + "\" is missing or not a short text", count);
      }
    }
    auto flag = r.find("flag");
    // Optional, taken as 0 when absent. The parser stores negative numbers as signed and 1.0 as a
    // float, so both fail the first test; 4294967296 fails the second.
    if (flag != r.end() && (!flag->is_number_unsigned() || flag->get<uint64_t>() > 0xFFFFFFFFu)) {
      return error_reply(400, "bad_call", where + ": \"flag\" is not a 32-bit unsigned number", count);
    }
    const std::string& id = r["id"].get_ref<const std::string&>();
    if (id.empty()) return error_reply(400, "bad_call", where + ": \"id\" is empty", count);
    if (!ids.insert(id).second) return error_reply(400, "bad_call", where + ": the id \"" + id + "\" repeats", count);
    if (!read_pairs(r, "data", where, &why) || !read_pairs(r, "options", where, &why)) {
      return error_reply(400, "bad_call", why, count);
    }
  }

  // The clock starts after the checks, so parsing does not use up the time. Declared before the
  // guard, the deadline is destroyed after it, which keeps the pointer given to lookup_create
  // valid until the handle is released.
  Deadline deadline{Clock::now() + std::chrono::milliseconds(limits_.call_timeout_ms)};
  LookupGuard lookup(iface_);
  if (quelt_error_t rc = iface_->lookup_create(iface_, on_status, &deadline, lookup.out())) {
    return error_reply(503, code_text(rc), recorded_message("the catalog cannot be read"), count);
  }
  // Requests the provider refused to take are answered with that refusal.
  std::vector<json> refused(count);
  // Null stands for an absent list, which read_pairs let through.
  auto pairs_of = [](const json& r, const char* name) -> const json* {
    auto it = r.find(name);
    return it == r.end() ? nullptr : &*it;
  };
  for (size_t i = 0; i < count; ++i) {
    const json& r = (*requests)[i];
    // The pointer stays valid for the whole call, since the parsed document is not changed after
    // the checks.
    const char* id = r["id"].get_ref<const std::string&>().c_str();
    uint32_t flag = r.contains("flag") ? r["flag"].get<uint32_t>() : 0;
    // The first error in rc skips the remaining steps of this request, and the loop then goes on
    // to the next one.
    quelt_error_t rc = iface_->lookup_add_request(lookup.get(), r["type"].get_ref<const std::string&>().c_str(), id,
                                                  r["tag"].get_ref<const std::string&>().c_str(), flag);
    if (const json* data = pairs_of(r, "data"); rc == 0 && data) {
      for (const json& p : *data) {
        rc = iface_->lookup_add_data(lookup.get(), id, p[0].get_ref<const std::string&>().c_str(),
                                     p[1].get_ref<const std::string&>().c_str(), 1);
        if (rc) break;
      }
    }
    if (const json* options = pairs_of(r, "options"); rc == 0 && options) {
      for (const json& p : *options) {
        rc = iface_->lookup_set_request_option(lookup.get(), id, p[0].get_ref<const std::string&>().c_str(),
                                               p[1].get_ref<const std::string&>().c_str());
        if (rc) break;
      }
    }
    // The message is read at once, before a later provider call on this thread can replace it. A
    // null entry in `refused` means the request was taken.
    if (rc) refused[i] = json{{"code", code_text(rc)}, {"message", recorded_message("the request was refused")}};
  }
  if (const json* options = pairs_of(doc, "options")) {
    for (const json& p : *options) {
      iface_->lookup_set_option(lookup.get(), p[0].get_ref<const std::string&>().c_str(),
                                p[1].get_ref<const std::string&>().c_str());
    }
  }
  quelt_error_t rc = iface_->lookup_execute(lookup.get(), nullptr, nullptr);
  // Tested before rc, so that an aborted lookup is reported as a timeout and not as whatever error
  // the abort produced. A lookup that finished after its deadline was noticed is answered the same
  // way.
  if (deadline.passed) {
    return error_reply(503, "timeout",
                       "the call took longer than the " + std::to_string(limits_.call_timeout_ms) +
                           " ms this service gives one call; send fewer requests or try again",
                       count);
  }
  if (QUELT_IS_ERROR(rc)) {
    // A catalog database that is down or slow is a passing state: 503 says
    // to ask again.
    const bool passing = QUELT_CODE(rc) == QUELT_CODE_NOT_AVAILABLE || QUELT_CODE(rc) == QUELT_CODE_TIMEOUT;
    return error_reply(passing ? 503 : 500, code_text(rc), recorded_message("the catalog cannot be read"), count);
  }
  // The body is written answer by answer, so that its size is known (and
  // bounded) before the whole of it is held.
  std::string body_out = "{\"version\":" + std::to_string(online_wire::kVersion) + ",\"responses\":[";
  // Answers come in the order of the requests, each carrying its id, whether it succeeded or not.
  for (size_t i = 0; i < count; ++i) {
    const json& r = (*requests)[i];
    const std::string& id = r["id"].get_ref<const std::string&>();
    json answer = json{{"id", id}};
    if (!refused[i].is_null()) {
      // Moving is fine, as each entry is read only once.
      answer["error"] = std::move(refused[i]);
    } else {
      quelt_kob_handle response = nullptr;
      quelt_error_t got = iface_->lookup_get_response(lookup.get(), id.c_str(), &response);
      // A failure here concerns this request alone, so it becomes its error entry and the call
      // still answers 200 unless something later ends it.
      if (got != 0) {
        answer["error"] = json{{"code", code_text(got)}, {"message", recorded_message("the request failed")}};
      } else {
        json nodes;
        quelt_error_t wrote = online_wire::kob_to_nodes(response, &nodes);
        // Released before `wrote` is looked at, so the early return below does not leak the
        // response.
        quelt_manager_kob_release(response);
        if (wrote) return error_reply(500, code_text(wrote), "the service could not write an answer", count);
        answer["nodes"] = std::move(nodes);
      }
    }
    if (i) body_out += ',';
    body_out += answer.dump(-1, ' ', false, json::error_handler_t::replace);
    // Tested after each answer is added, so the text can pass the limit by at most one answer
    // before the call is given up. What was built so far is dropped; no partial list is sent.
    if (body_out.size() > limits_.max_answer_bytes) {
      return error_reply(413, "answer_too_large",
                         "the answers of this call pass the " + std::to_string(limits_.max_answer_bytes) +
                             " bytes this service sends at once; send fewer requests or ask for smaller ranges",
                         count);
    }
  }
  body_out += "]}";
  Reply out;
  out.requests = count;
  out.body = std::move(body_out);
  return out;
}

// ---- HTTP ------------------------------------------------------------------

struct HttpServer::Impl {
  // Holds either a plain server or an SSLServer, which derives from it, so the rest of the code
  // need not know which.
  std::unique_ptr<httplib::Server> http;
};

namespace {

// Access-log fields a handler leaves for the logger; the logger runs on the
// handler's thread right after it.
thread_local Clock::time_point t_started;
// One per worker thread, so concurrent calls do not mix their counts and no lock is needed.
thread_local size_t t_requests = 0;

// Uses gmtime_r because several workers may log at once, and gmtime shares one static buffer. The
// result looks like 1970-01-01T00:00:00Z.
std::string utc_now() {
  char text[32];
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

// The handlers keep the `service` and `log` pointers, so both must outlive the server. A
// constructor has no return value to report bad TLS files with: the problem is stored, and bind()
// returns it before opening a socket.
HttpServer::HttpServer(const Service* service, FILE* log, const TlsFiles* tls) : impl_(new Impl) {
  if (tls) {
    auto secure = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
    if (!secure->is_valid()) {
      tls_problem_ = "the TLS certificate " + tls->cert + " or key " + tls->key +
                     " cannot be read or do not belong together (PEM files expected)";
    }
    impl_->http = std::move(secure);
  } else {
    impl_->http = std::make_unique<httplib::Server>();
  }
  httplib::Server& http = *impl_->http;
  // SO_REUSEADDR only: the library's default, SO_REUSEPORT, lets a second
  // server bind the same port without a word. The socket is kept to widen
  // its backlog once it listens.
  http.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd_ = sock;
  });
  const Limits& limits = service->limits();
  // A setting of 0 still gets one worker; without any, no call would be answered.
  const size_t threads = limits.threads ? limits.threads : 1;
  // The library owns and deletes the pool made here.
  http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // The library refuses larger bodies itself with a 413, whose JSON text comes from the error
  // handler below; lookup() checks the same limit for callers that do not come through HTTP.
  http.set_payload_max_length(limits.max_body_bytes);
  // The setters take seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
  http.set_read_timeout(limits.io_timeout_ms / 1000, (limits.io_timeout_ms % 1000) * 1000);
  http.set_write_timeout(limits.io_timeout_ms / 1000, (limits.io_timeout_ms % 1000) * 1000);
  http.set_keep_alive_max_count(100);
  // Runs before routing on every request. Workers are reused, so without the reset a 404 would be
  // logged with the request count of the thread's previous call. Unhandled lets the routing go on.
  http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    t_started = Clock::now();
    t_requests = 0;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Leaves the request count for the logger along with the response.
  auto send = [](httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
    t_requests = reply.requests;
  };
  http.Post(online_wire::kLookupPath, [service, send](const httplib::Request& req, httplib::Response& res) {
    send(res, service->lookup(req.body));
  });
  http.Get(online_wire::kHealthPath,
           [service, send](const httplib::Request&, httplib::Response& res) { send(res, service->health()); });
  // The library calls this for every error status, including those set by send(). A reply that
  // already has a body is kept, so only the library's own refusals get a text here.
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    std::string message;
    switch (res.status) {
      case 404: message = std::string("no such endpoint; calls go to POST ") + online_wire::kLookupPath; break;
      case 413: message = "the call's body is larger than this service accepts; send fewer requests"; break;
      default: message = "the call was refused (HTTP " + std::to_string(res.status) + ")"; break;
    }
    res.set_content(json{{"version", online_wire::kVersion},
                         {"error", {{"code", "http_" + std::to_string(res.status)}, {"message", message}}}}
                        .dump(),
                    "application/json");
  });
  // The exception's text is not passed to the client. The body set here also keeps the error
  // handler from replacing it.
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(json{{"version", online_wire::kVersion},
                         {"error", {{"code", "internal"}, {"message", "the service failed answering this call"}}}}
                        .dump(),
                    "application/json");
  });
  if (log) {
    // One JSON line per call: no bodies, no headers (they may carry
    // credentials or what a user searched for).
    http.set_logger([log](const httplib::Request& req, const httplib::Response& res) {
      // Shared by all workers, so that lines do not run into each other; only the writing and
      // flushing is done under it.
      static std::mutex write_lock;
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t_started).count();
      // The time is cut to whole microseconds: 1.23456 ms is logged as 1.234. A path may hold
      // bytes that are not UTF-8, hence the replace handler when the line is dumped.
      json line = {{"time", utc_now()},          {"remote", req.remote_addr},      {"method", req.method},
                   {"path", req.path},           {"status", res.status},           {"requests", t_requests},
                   {"bytes_in", req.body.size()}, {"bytes_out", res.body.size()}, {"ms", static_cast<int64_t>(ms * 1000) / 1000.0}};
      std::lock_guard<std::mutex> hold(write_lock);
      fprintf(log, "%s\n", line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
      // Flushed per call, so the log can be followed live and a crash loses no finished line to
      // the stdio buffer.
      fflush(log);
    });
  }
}

// The thread runs serve() on this object, so it has to end before the members go; destroying a
// std::thread that is still joinable would also terminate the process.
HttpServer::~HttpServer() {
  stop();
  if (thread_.joinable()) thread_.join();
}

// Has to succeed before serve() or serve_in_background(). Port 0 lets the system choose a free
// port, and port_ then holds the real number.
bool HttpServer::bind(const std::string& host, int port, std::string* why) {
  if (!tls_problem_.empty()) {
    *why = tls_problem_;
    return false;
  }
  bool bound = false;
  if (port == 0) {
    port_ = impl_->http->bind_to_any_port(host.c_str());
    // The library reports failure with a negative port.
    bound = port_ > 0;
  } else if (impl_->http->bind_to_port(host.c_str(), port)) {
    port_ = port;
    bound = true;
  }
  if (bound) {
    // The library listens with a backlog of 5, which drops connections when
    // a handful of clients arrive at once (they retry a second later).
    if (listen_fd_ >= 0) ::listen(listen_fd_, 1024);
    return true;
  }
  *why = "cannot listen on " + host + ":" + std::to_string(port) + " (in use, or not an address of this machine)";
  return false;
}

// Blocks the calling thread until stop() is called or the server fails.
void HttpServer::serve() { impl_->http->listen_after_bind(); }

// Waits for the server to run, so that a caller can usually connect as soon as this returns. The
// wait ends after 5000 sleeps of 1 ms, about five seconds or a little more, and the method returns
// without saying which case it was.
void HttpServer::serve_in_background() {
  thread_ = std::thread([this] { serve(); });
  for (int i = 0; i < 5000 && !impl_->http->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Only asks the server to end; a background thread is joined in the destructor.
void HttpServer::stop() { impl_->http->stop(); }

}  // namespace trackfind_server
