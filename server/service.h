/*
 * service.h - the lookup service behind trackfind-server: answers the
 * lookup calls of docs/online_service.md from the local catalog provider,
 * in process, and serves them over HTTP.
 */
#ifndef QUELT_SERVER_SERVICE_H
#define QUELT_SERVER_SERVICE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "quelt_lookup_interface.h"

namespace trackfind_server {

struct Limits {
  size_t max_body_bytes = 1u << 20;  // a call's body
  size_t max_requests = 1000;        // requests in one call
  int max_depth = 16;                // JSON nesting of a call
  size_t max_answer_bytes = 32u << 20;  // answers of one call
  uint32_t call_timeout_ms = 10000;  // time to answer one call
  uint32_t io_timeout_ms = 5000;     // a client that sends or reads this slowly is dropped
  uint32_t threads = 8;              // calls answered at once
};

// What a call gets back.
struct Reply {
  int status = 200;
  std::string body;       // JSON
  size_t requests = 0;    // requests the call carried, for the access log
};

// Answers calls from a started local catalog provider (the caller starts
// the manager and the provider; the service takes an interface of its own).
class Service {
 public:
  explicit Service(const Limits& limits) : limits_(limits) {}
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Takes the local provider's lookup interface; false with `why` when the
  // provider is not started.
  bool open(const quelt_manager_handle* manager, std::string* why);
  // Answers from another provider's lookup interface (the PostgreSQL
  // catalog's), which must outlive the service; the service releases it
  // through its slot 0 when it goes.
  void open(const quelt_lookup_interface* iface) { iface_ = iface; }
  Reply lookup(const std::string& body) const;
  Reply health() const;
  const Limits& limits() const { return limits_; }
  // Lookup calls that reached the service, counted before they are answered.
  uint64_t calls() const { return calls_.load(); }

 private:
  Limits limits_;
  mutable std::atomic<uint64_t> calls_{0};
  const quelt_lookup_interface* iface_ = nullptr;
};

// Certificate and private key (PEM files) of a service that speaks TLS.
struct TlsFiles {
  std::string cert;
  std::string key;
};

// The HTTP front: listens on a host and port (0: one the system picks),
// over TLS when `tls` is given, serves until stop(), and writes one
// access-log line per call to `log` (null: none). Safe to stop from
// another thread or a signal watcher.
class HttpServer {
 public:
  HttpServer(const Service* service, FILE* log, const TlsFiles* tls = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds; false with `why` when the address cannot be had or the TLS
  // files cannot be used.
  bool bind(const std::string& host, int port, std::string* why);
  int port() const { return port_; }
  // Serves on the calling thread until stop().
  void serve();
  // Serves on a thread of its own until stop() or destruction.
  void serve_in_background();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string tls_problem_;
  int port_ = 0;
  int listen_fd_ = -1;
  std::thread thread_;
};

}  // namespace trackfind_server

#endif
