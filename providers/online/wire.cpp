// The answer node list: data objects to JSON on the service, JSON to data
// objects in the provider, and the checks a peer's document passes first.
#include "wire.h"

#include <string.h>

#include <unordered_map>
#include <vector>

#include "quelt_manager.h"

namespace online_wire {

namespace {

using nlohmann::json;

// The value and child keys of the lookup answers, asked for one by one of an
// object that cannot list its own keys (a provider object, answered by its
// module's table). A native object lists its keys, so every key it holds
// is written whatever it is.
const char* const kValueKeys[] = {
    "_sdkmgr_val_response_code", "_sdkmgr_val_artist_id", "_sdkmgr_val_contrib_id", "_sdkmgr_val_mui",
    "_sdkmgr_val_muitag", "_sdkmgr_val_text_match_contrib_score", "_sdkmgr_val_text_match_lang_score",
    "_sdkmgr_val_tui_rev", "quelt_val_album_qeuid", "quelt_val_album_title", "quelt_val_albumtrackcnt",
    "quelt_val_collab_result", "quelt_val_compilation", "quelt_val_composer", "quelt_val_disc_matched",
    "quelt_val_disc_number", "quelt_val_disc_track_number", "quelt_val_disccount", "quelt_val_display",
    "quelt_val_duration_ms", "quelt_val_full_result", "quelt_val_genre", "quelt_val_globalid", "quelt_val_label",
    "quelt_val_language", "quelt_val_lyric_text", "quelt_val_qeuid", "quelt_val_rangecount", "quelt_val_rangeend",
    "quelt_val_rangestart", "quelt_val_sortable", "quelt_val_toc_distance", "quelt_val_track_matched",
    "quelt_val_track_matched_ident", "quelt_val_track_number", "quelt_val_track_qeuid", "quelt_val_tui",
    "quelt_val_tui_tag", "quelt_val_xid_source", "quelt_val_xid_value", "quelt_val_year",
};
// The part after "!" belongs to the key, so quelt_ctx_name!off and quelt_ctx_name!alt are counted
// and written separately. The table may name keys an object lacks: Writer::write passes over a key
// whose count fails or is zero.
const char* const kChildKeys[] = {
    "quelt_ctx_album!",         "quelt_ctx_artist!",   "quelt_ctx_lyric!",       "quelt_ctx_name!off",
    "quelt_ctx_name!alt",       "quelt_ctx_title!off", "quelt_ctx_title!alt",    "quelt_ctx_track!",
    "quelt_ctx_track!matching", "quelt_ctx_track!number", "quelt_ctx_xid!",      "quelt_ctx_response_match!",
    "quelt_ctx_contributor!",
};

// The keys of `kind` that `kob` holds: its own list, or `known` for an
// object that keeps no list.
template <size_t N>
quelt_error_t keys_of(quelt_kob_handle kob, uint32_t kind, const char* const (&known)[N],
                      std::vector<std::string>* out) {
  uint32_t count = 0;
  quelt_error_t rc = quelt_manager_kob_key_count(kob, kind, &count);
  // Only the code part of the error is compared. An object that cannot list its keys is no failure
  // here: the whole table is returned and the caller finds out by counting which keys are present.
  if (QUELT_CODE(rc) == QUELT_CODE_UNSUPPORTED) {
    out->assign(std::begin(known), std::end(known));
    return 0;
  }
  if (rc) return rc;
  // The host numbers keys from 1, so a count of 3 asks for 1, 2 and 3. Values and children are
  // numbered the same way in Writer::write.
  for (uint32_t i = 1; i <= count; ++i) {
    const char* key = nullptr;
    if ((rc = quelt_manager_kob_key_get(kob, kind, i, &key))) return rc;
    out->emplace_back(key);
  }
  return 0;
}

// Flattens an object graph by a depth-first walk that appends an object only after its children.
// If a root holds tracks A and B, and both return the same handle for artist X, the list is X=0,
// A=1, B=2, root=3, and A and B each refer to node 0.
class Writer {
 public:
  // `nodes` is borrowed and appended to, so it must outlive the writer.
  explicit Writer(json* nodes) : nodes_(nodes) {}

  // Writes `kob` after its children; `*index` receives its node number.
  quelt_error_t write(quelt_kob_handle kob, size_t* index) {
    // Sharing is recognised by handle: an object reached again under the same handle gets its
    // first number back and is not walked twice.
    auto seen = index_of_.find(kob);
    if (seen != index_of_.end()) {
      *index = seen->second;
      return 0;
    }
    const char* context = nullptr;
    if (quelt_error_t rc = quelt_manager_kob_type_get(kob, &context)) return rc;
    json node = json::object();
    node["context"] = context ? context : "";
    std::vector<std::string> value_keys, child_keys;
    if (quelt_error_t rc = keys_of(kob, QUELT_KOB_KEYS_VALUES, kValueKeys, &value_keys)) return rc;
    if (quelt_error_t rc = keys_of(kob, QUELT_KOB_KEYS_CHILDREN, kChildKeys, &child_keys)) return rc;
    json values = json::array();
    for (const std::string& k : value_keys) {
      const char* key = k.c_str();
      uint32_t n = 0;
      // A key that cannot be counted is treated as not held and skipped. Once a count has
      // succeeded, a failing get ends the whole write.
      if (quelt_manager_kob_value_count(kob, key, &n) != 0) continue;
      for (uint32_t i = 1; i <= n; ++i) {
        const char* text = nullptr;
        if (quelt_error_t rc = quelt_manager_kob_value_get(kob, key, i, &text)) return rc;
        // A key with several values gives several pairs, in the host's order. A null text is
        // written as an empty string, since the reader accepts only strings.
        values.push_back(json::array({key, text ? text : ""}));
      }
    }
    json children = json::array();
    for (const std::string& k : child_keys) {
      const char* key = k.c_str();
      uint32_t n = 0;
      if (quelt_manager_kob_child_count(kob, key, &n) != 0) continue;
      for (uint32_t i = 1; i <= n; ++i) {
        quelt_kob_handle child = nullptr;
        if (quelt_error_t rc = quelt_manager_kob_child_get(kob, key, i, 0, &child)) return rc;
        size_t child_index = 0;
        // The recursion needs a graph without cycles, because an object enters index_of_ only
        // after all its children are done.
        quelt_error_t rc = write(child, &child_index);
        // Released before `rc` is looked at, so that the reference from child_get is given back on
        // the error path too.
        quelt_manager_kob_release(child);
        if (rc) return rc;
        children.push_back(json::array({key, child_index}));
      }
    }
    node["values"] = std::move(values);
    node["children"] = std::move(children);
    *index = nodes_->size();
    // The index was read before this push, so it is the node's own position. Children were pushed
    // earlier and have lower numbers, which is the order nodes_to_kob insists on.
    nodes_->push_back(std::move(node));
    index_of_[kob] = *index;
    return 0;
  }

 private:
  json* nodes_;
  std::unordered_map<quelt_kob_handle, size_t> index_of_;
};

// Holds the objects of a half-built answer, so that each early return of nodes_to_kob releases
// them. A handle that is to survive must be taken out of kobs_ first.
class KobOwner {
 public:
  ~KobOwner() {
    for (quelt_kob_handle k : kobs_) quelt_manager_kob_release(k);
  }
  std::vector<quelt_kob_handle> kobs_;
};

// The type test has to come first, because get_ref throws on a value that is not a string. The
// limit counts bytes, not characters, and is itself allowed.
bool text_ok(const json& v) { return v.is_string() && v.get_ref<const std::string&>().size() <= kMaxTextBytes; }

}  // namespace

// Counts open brackets in one pass. With a limit of 2, "[[1]]" passes and "[[[" fails at its third
// bracket. Whether brackets pair up is left to the parser.
bool depth_within(const std::string& text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

bool key_ok(const std::string& key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  for (unsigned char c : key) {
    // The unsigned type matters: bytes from 0x80 up compare as large numbers and are refused,
    // where a signed char would make them negative. Space (0x20) is refused, while "!" (0x21),
    // used in the child keys, is the lowest byte allowed.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

quelt_error_t kob_to_nodes(quelt_kob_handle kob, json* out) {
  json nodes = json::array();
  Writer writer(&nodes);
  size_t root = 0;
  // The root's number is not needed afterwards, as the root is written last and so is the final
  // node. `*out` is assigned only on success.
  if (quelt_error_t rc = writer.write(kob, &root)) return rc;
  *out = std::move(nodes);
  return 0;
}

// Works in two passes. The first checks the form of each node and adds up the size of the tree
// below it; the second creates the objects in list order, so a child exists before its parent asks
// for it. The last node becomes the result. On failure a nonzero `*host_rc` means the host failed,
// otherwise `*why` is filled.
bool nodes_to_kob(const json& nodes, quelt_kob_handle* out, std::string* why, quelt_error_t* host_rc) {
  *host_rc = 0;
  if (!nodes.is_array() || nodes.empty()) {
    *why = "\"nodes\" is not a non-empty array";
    return false;
  }
  if (nodes.size() > kMaxNodesPerAnswer) {
    *why = "the answer has " + std::to_string(nodes.size()) + " nodes, more than the " +
           std::to_string(kMaxNodesPerAnswer) + " accepted";
    return false;
  }
  // Check everything first, so that nothing is built from a bad list.
  std::vector<uint64_t> expanded(nodes.size(), 0);
  for (size_t i = 0; i < nodes.size(); ++i) {
    const json& node = nodes[i];
    std::string where = "node " + std::to_string(i);
    if (!node.is_object()) {
      *why = where + " is not an object";
      return false;
    }
    auto context = node.find("context");
    auto values = node.find("values");
    auto children = node.find("children");
    // The fields are looked up with find because operator[] on a const object requires the key to
    // exist. The second pass may use operator[] since this one has proved the fields present.
    if (context == node.end() || !context->is_string() || !key_ok(context->get_ref<const std::string&>())) {
      *why = where + ": \"context\" is missing or not a key";
      return false;
    }
    if (values == node.end() || !values->is_array() || children == node.end() || !children->is_array()) {
      *why = where + ": \"values\" or \"children\" is missing or not an array";
      return false;
    }
    for (const json& v : *values) {
      if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !key_ok(v[0].get_ref<const std::string&>()) ||
          !text_ok(v[1])) {
        *why = where + ": a value is not a [key, text] pair";
        return false;
      }
    }
    // A node counts as itself plus the full size of each child it names. If each node names the
    // previous one twice, the sizes run 1, 3, 7 and so on, and node 20 would stand for 2,097,151
    // objects: a list of 21 nodes is already refused.
    uint64_t size = 1;
    for (const json& c : *children) {
      // Requiring a number below `i` rules out forward references and a node naming itself, so no
      // cycle can be described. Node 0 can therefore have no children.
      if (!c.is_array() || c.size() != 2 || !c[0].is_string() || !key_ok(c[0].get_ref<const std::string&>()) ||
          !c[1].is_number_unsigned() || c[1].get<uint64_t>() >= i) {
        *why = where + ": a child is not a [key, number of an earlier node] pair";
        return false;
      }
      size += expanded[c[1].get<size_t>()];
      // Tested after each addition, so both terms of a sum stay within the limit and the 64-bit
      // total cannot overflow.
      if (size > kMaxExpandedNodes) {
        *why = where + ": the answer stands for more than " + std::to_string(kMaxExpandedNodes) + " objects";
        return false;
      }
    }
    expanded[i] = size;
  }
  KobOwner built;
  // With the room set aside, push_back below cannot throw between the creation of an object and
  // its handover to the owner.
  built.kobs_.reserve(nodes.size());
  for (const json& node : nodes) {
    quelt_kob_handle k = nullptr;
    if ((*host_rc = quelt_manager_kob_native_create(node["context"].get_ref<const std::string&>().c_str(), 0, &k))) {
      return false;
    }
    built.kobs_.push_back(k);
    for (const json& v : node["values"]) {
      const std::string& text = v[1].get_ref<const std::string&>();
      // The host receives the text as a C string, which would end at the first NUL: "ab", NUL,
      // "cd" would be stored as "ab". Such a text is refused rather than shortened.
      if (memchr(text.data(), 0, text.size())) {
        *why = "a value text holds a NUL byte";
        return false;
      }
      if ((*host_rc = quelt_manager_kob_value_add(k, v[0].get_ref<const std::string&>().c_str(), text.c_str()))) {
        return false;
      }
    }
    for (const json& c : node["children"]) {
      // The first pass made sure that this index is below the node's own, so the child is already
      // in kobs_. The owner later releases its own handle to the child, so the parent must keep a
      // reference of its own.
      if ((*host_rc = quelt_manager_kob_child_add(k, c[0].get_ref<const std::string&>().c_str(),
                                                  built.kobs_[c[1].get<size_t>()]))) {
        return false;
      }
    }
  }
  *out = built.kobs_.back();
  // Taking the root out of the owner hands its reference to the caller. The remaining handles are
  // released on return.
  built.kobs_.pop_back();
  return true;
}

ReadResponse::ReadResponse(ReadResponse&& other) noexcept
    : kob(other.kob),
      refused(other.refused),
      code(other.code),
      message(std::move(other.message)),
      nodes_text(std::move(other.nodes_text)) {
  // Without this both destructors would release the same object.
  other.kob = nullptr;
}

ReadResponse::~ReadResponse() { quelt_manager_kob_release(kob); }

// Responses are matched to requests by position, and the id must agree as well, so reordered
// answers are refused. Results gather in a local vector: a failure at response 3 releases the
// objects built for 0 to 2 and leaves `*out` empty.
bool read_answer(const std::string& text, const std::vector<std::string>& ids, const std::vector<bool>& keep_text,
                 std::vector<ReadResponse>* out, std::string* why, quelt_error_t* host_rc) {
  *host_rc = 0;
  out->clear();
  if (!depth_within(text, kMaxDepth)) {
    *why = "it nests too deeply";
    return false;
  }
  // The last argument turns exceptions off; bad input yields a discarded value instead.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    *why = "it is not complete JSON (" + std::to_string(text.size()) + " bytes)";
    return false;
  }
  if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_number_integer() ||
      doc["version"].get<int64_t>() != kVersion) {
    *why = "it is not a version " + std::to_string(kVersion) + " answer";
    return false;
  }
  auto responses = doc.find("responses");
  if (responses == doc.end() || !responses->is_array() || responses->size() != ids.size()) {
    *why = "it does not hold one response for each of the " + std::to_string(ids.size()) + " requests";
    return false;
  }
  std::vector<ReadResponse> read(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const json& a = (*responses)[i];
    const std::string where = "response " + std::to_string(i);
    if (!a.is_object() || !a.contains("id") || !a["id"].is_string() || a["id"].get_ref<const std::string&>() != ids[i]) {
      *why = where + " is not for request \"" + ids[i] + "\"";
      return false;
    }
    auto nodes = a.find("nodes");
    auto err = a.find("error");
    // The two tests are equal when both fields are missing or both are present, and either case is
    // refused.
    if ((nodes == a.end()) == (err == a.end())) {
      *why = where + " has neither or both of nodes and error";
      return false;
    }
    if (err != a.end()) {
      if (!err->is_object() || !err->contains("code") || !(*err)["code"].is_string() || !err->contains("message") ||
          !text_ok((*err)["message"])) {
        *why = where + " has an error without code and message";
        return false;
      }
      read[i].refused = true;
      // Base 16 takes the text with or without "0x": "0x1F" and "1F" both give 31. Text without
      // leading hex digits gives 0, so `refused`, not the code, marks a refusal.
      read[i].code = static_cast<uint32_t>(strtoul((*err)["code"].get_ref<const std::string&>().c_str(), nullptr, 16));
      read[i].message = (*err)["message"].get<std::string>();
      continue;
    }
    std::string bad;
    // The object goes straight into its ReadResponse, whose destructor releases it if a later
    // response fails.
    if (!nodes_to_kob(*nodes, &read[i].kob, &bad, host_rc)) {
      if (!*host_rc) *why = where + ": " + bad;
      return false;
    }
    // `keep_text` may be shorter than `ids`; requests beyond its end keep no text.
    if (i < keep_text.size() && keep_text[i]) read[i].nodes_text = nodes->dump();
  }
  *out = std::move(read);
  return true;
}

}  // namespace online_wire
