/*
 * wire.h - the JSON wire format shared by the lookup service and the
 * online provider (docs/online_service.md): limits, the depth check that
 * runs before any parse, and the conversion of answer data objects to and
 * from their node list.
 */
#ifndef QUELT_ONLINE_WIRE_H
#define QUELT_ONLINE_WIRE_H

#include <nlohmann/json.hpp>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "quelt_host.h"

namespace online_wire {

constexpr int kVersion = 1;
constexpr const char* kLookupPath = "/v1/lookup";
constexpr const char* kHealthPath = "/v1/health";

// Bounds both sides hold a peer to.
constexpr size_t kMaxKeyBytes = 128;            // a data, option or value key
constexpr size_t kMaxTextBytes = 1u << 20;      // one text
constexpr size_t kMaxNodesPerAnswer = 200000;   // nodes of one answer
constexpr uint64_t kMaxExpandedNodes = 2000000; // the tree an answer stands for, shared nodes counted each time
constexpr int kMaxDepth = 16;                   // nesting of arrays and objects in a document

// Nesting depth of the JSON text (arrays and objects; strings skipped),
// without parsing it. Returns false as soon as `max_depth` is passed.
bool depth_within(const std::string& text, int max_depth);

// True when `key` may name a data, option or value: 1 to kMaxKeyBytes
// printable ASCII bytes.
bool key_ok(const std::string& key);

// The node list of the answer `kob` (see docs/online_service.md), shared
// children written once, every value and child key it holds (an object
// that lists no keys: those of the lookup answers). Returns 0 or the
// host's error.
quelt_error_t kob_to_nodes(quelt_kob_handle kob, nlohmann::json* out);

// A native data object built from a node list a peer sent, checked before
// anything is built: every field of the right type, keys and texts
// bounded, children naming earlier nodes only, the tree the nodes stand
// for bounded. On a bad list returns false with `why` saying what is
// wrong; on a host failure returns false with `host_rc` set.
bool nodes_to_kob(const nlohmann::json& nodes, quelt_kob_handle* out, std::string* why, quelt_error_t* host_rc);

// One response of a service's answer, as read_answer found it.
struct ReadResponse {
  ReadResponse() = default;
  ReadResponse(ReadResponse&& other) noexcept;
  ReadResponse& operator=(ReadResponse&&) = delete;
  ReadResponse(const ReadResponse&) = delete;
  ~ReadResponse();                 // releases `kob` unless it was taken
  quelt_kob_handle kob = nullptr;  // the answer object; null for a refused request
  bool refused = false;            // the service answered this request with an error
  uint32_t code = 0;               // that error's code as the service wrote it (hex)
  std::string message;             // and its message
  std::string nodes_text;          // the node list as JSON, where `keep_text` asked
};

// Reads the answer body `text` of a call that carried the requests `ids`,
// in order: one response for each, with exactly one of nodes or error.
// Everything is checked (size-bounded parse, depth, version, ids in order,
// every node list) before the result is given. On a bad answer returns
// false with `why` saying what is wrong and `out` empty; on a host failure
// returns false with `host_rc` set. `keep_text[i]` asks for the node list
// of response i as text (for a cache).
bool read_answer(const std::string& text, const std::vector<std::string>& ids, const std::vector<bool>& keep_text,
                 std::vector<ReadResponse>* out, std::string* why, quelt_error_t* host_rc);

}  // namespace online_wire

#endif
