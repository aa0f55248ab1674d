// corx_hdo_gpath_get_string: the gpath engine that reads texts of a data
// tree by path.
//
// A path is a list of steps separated by '/': names of children (or
// values), "$value", "@attribute", "%variable", quoted or numeric literals,
// "!negation", "(index)" after a name and "[predicate]" filters, possibly
// joined by '&' and '|'. Matches are counted in document order over the
// whole path, and the caller asks for match number `index`.
#include <string.h>

#include "corx_mem.h"
#include "corx_utils.h"
#include "hdo_internal.h"

namespace {

// Walks a path over a data tree by recursion: evaluate splits off one step, step picks a method by
// its first character, and that method checks the step and evaluates what follows on the records
// it selects. Matches are counted in a Query until the wanted number is reached; negations,
// indexes and both sides of a predicate run on a Query of their own, so they do not add to that
// count. A warning-class not-found makes a name step try its next candidate, while an error ends
// its search. The walk starts in corx_hdo_gpath_get_string, which holds the start node's lock
// throughout.
constexpr const char* kSource = "corx_hdo_gpath";

#define GPATH_FAIL(code) hdo_log((code), __LINE__, kSource)

// Counting every match instead of stopping at one.
constexpr uint32_t kCountAll = 0xFFFFFFFFu;
// Steps up to this many bytes live on the stack.
constexpr size_t kStepFixed = 128;
// Predicate sides up to this many bytes live on the stack.
constexpr size_t kSideFixed = 32;

// The class matters as much as the code: a bad "(index)" gives NOT_FOUND as an error, which must
// not pass for a candidate that merely did not match.
bool is_not_found(quelt_error_t rc) { return QUELT_CODE(rc) == QUELT_CODE_NOT_FOUND && !QUELT_IS_ERROR(rc); }

// State of one evaluation. `count` includes the matches passed on the way to number `wanted`.
// `found` says that a deeper step has registered its match, so the enclosing name step does not
// count its own candidate as well. `result` points into a record or at `owned`, so a text taken
// from a nested query must be used before that query ends.
struct Query {
  corx_hdo_node* start;
  corx_hdo_node* variables;
  uint32_t wanted;
  uint32_t count = 0;
  bool found = false;
  const char* result = nullptr;
  char* owned = nullptr;
  uint32_t index = 0;
  corx_hdo_node* matched_node = nullptr;
  corx_hdo_value* matched_value = nullptr;

  Query(corx_hdo_node* s, corx_hdo_node* v, uint32_t w) : start(s), variables(v), wanted(w) {}
  // A fresh state for a nested evaluation, sharing start and variables.
  Query(const Query& outer, uint32_t w) : start(outer.start), variables(outer.variables), wanted(w) {}
  ~Query() { mem_free(owned); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
};

// A NUL-terminated copy of a piece of path: on the stack when short.
template <size_t N>
class Piece {
 public:
  Piece() { fixed_[0] = '\0'; }
  ~Piece() { mem_free(heap_); }
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;

  // Copies n bytes and adds the NUL, so with N = 128 a piece of 127 bytes stays on the stack and
  // one of 128 goes to the heap. heap_size is only a wish: a value not above n is replaced by n +
  // 1. Call it once per object, since heap_ holds a single block.
  quelt_error_t set(const char* p, size_t n, size_t heap_size) {
    char* dst = fixed_;
    if (n >= N) {
      heap_ = static_cast<char*>(mem_alloc(heap_size > n ? heap_size : n + 1));
      if (!heap_) return GPATH_FAIL(kHdoNoMemory);
      dst = heap_;
    }
    memcpy(dst, p, n);
    dst[n] = '\0';
    text_ = dst;
    length_ = n;
    return 0;
  }
  const char* text() const { return text_; }
  size_t length() const { return length_; }

 private:
  char fixed_[N];
  char* heap_ = nullptr;
  const char* text_ = fixed_;
  size_t length_ = 0;
};

using Step = Piece<kStepFixed>;
using Side = Piece<kSideFixed>;

inline const char* skip_spaces(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

// Splits the first step off `path` (leading '/' already skipped). On return
// [path, path + *out_length) is the step, *out_rest what follows it and
// *out_logic whether it joins terms with '&' or '|'.
quelt_error_t split_step(const char* path, size_t* out_length, const char** out_rest,
                         bool* out_logic) {
  int brackets = 0;
  int parens = 0;
  bool logic = false;
  size_t i = 0;
  size_t end = 0;
  const char* rest = nullptr;
  for (;; ++i) {
    const char c = path[i];
    if (c == '\0') {
      end = i;
      rest = path + i;
      break;
    }
    if (brackets == 0 && parens == 0) {
      if (c == '/') {
        end = i;
        rest = path + i;
        break;
      }
      // A bracket after a name starts the next step: "a[b]/c" gives "a" with the rest "[b]/c", and
      // the next call gives "[b]" with the rest "c". At i = 0 the bracket opens the step itself,
      // and after '&' or '|' it belongs to the joined term.
      if ((c == '[' || c == '(') && i > 0 && !logic) {
        end = i;
        rest = path + i;
        break;
      }
      if (c == '&' || c == '|') {
        logic = true;
        continue;
      }
      if (c == ')' || c == ']') {
        // Not opened here: it closes an enclosing step.
        end = i;
        rest = path + i + 1;
        break;
      }
    }
    if (c == '[') {
      brackets++;
    } else if (c == '(') {
      parens++;
    } else if (c == ']' && brackets > 0) {
      if (--brackets == 0 && parens == 0) {
        // A closed filter followed by '&' or '|' goes on as the same step, so "[a]&[b]/c" gives
        // "[a]&[b]" with the rest "c". Only another filter may follow the operator here.
        const char* after = skip_spaces(path + i + 1);
        if (*after == '&' || *after == '|') {
          while (*after == '&' || *after == '|' || *after == ' ') ++after;
          if (*after != '[') return GPATH_FAIL(kHdoPathSyntax);
          logic = true;
          continue;
        }
        end = i + 1;
        rest = path + i + 1;
        break;
      }
    } else if (c == ')' && parens > 0) {
      if (--parens == 0 && brackets == 0) {
        end = i + 1;
        rest = path + i + 1;
        break;
      }
    }
  }
  while (*rest == '/') ++rest;
  *out_length = end;
  *out_rest = rest;
  *out_logic = logic;
  return 0;
}

// The value of a step made only of decimal digits, or 0.
uint32_t number_literal(const char* step) {
  // 0 doubles as the answer for "not a number", so a step "0" is handled as a name and not as a
  // literal.
  if (!*step) return 0;
  for (const char* p = step; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
  }
  return corx_string_to_uint32(step);
}

// Tells a predicate whether its right side starts with a quote or is one plain number, so that it
// need not be tried again for further matches. Joined steps, a number with anything after it and
// numbers of 16 or more digits answer false.
bool is_literal_text(const char* path) {
  const char* p = skip_spaces(path);
  if (*p == '"' || *p == '\'') return true;
  size_t length = 0;
  const char* rest = nullptr;
  bool logic = false;
  if (split_step(p, &length, &rest, &logic) != 0 || logic || *rest) return false;
  char digits[16];
  if (length == 0 || length >= sizeof(digits)) return false;
  memcpy(digits, p, length);
  digits[length] = '\0';
  return number_literal(digits) != 0;
}

// Holds no data; nested evaluations affect each other only through the Query they are given. When
// a method returns 0 and leaves `found` unset, the step held without naming a match, and the
// enclosing name step registers its own candidate.
class Engine {
 public:
  quelt_error_t evaluate(const char* path, corx_hdo_node* node, corx_hdo_value* value, Query& q);

 private:
  quelt_error_t step(const char* text, const char* rest, corx_hdo_node* node, corx_hdo_value* value,
                     Query& q);
  quelt_error_t logic(const char* text, const char* rest, corx_hdo_node* node,
                      corx_hdo_value* value, Query& q);
  quelt_error_t name(const char* name, bool values_only, const char* rest, corx_hdo_node* node,
                     Query& q);
  quelt_error_t attribute(const char* name, const char* rest, corx_hdo_node* node,
                          corx_hdo_value* value, Query& q);
  quelt_error_t variable(const char* name, Query& q);
  quelt_error_t literal(const char* text, const char* rest, Query& q);
  quelt_error_t negation(const char* inner, const char* rest, corx_hdo_node* node,
                         corx_hdo_value* value, Query& q);
  quelt_error_t index(const char* text, corx_hdo_node* node, corx_hdo_value* value, Query& q);
  quelt_error_t predicate(const char* text, const char* rest, corx_hdo_node* node,
                          corx_hdo_value* value, Query& q);
};

// Candidate `i` of a name step: child i of that name or, when there is none
// (or for a value step), value i of that name.
quelt_error_t candidate(corx_hdo_node* node, const char* name, bool values_only, uint32_t i,
                        corx_hdo_node** out_child, corx_hdo_value** out_value) {
  *out_child = nullptr;
  *out_value = nullptr;
  if (!values_only) {
    quelt_error_t rc = hdo_child_entry(node, name, i, out_child);
    // Only a warning-class not-found opens the way to the values; another failure of the child
    // lookup is returned at once.
    if (rc == 0 || !is_not_found(rc)) return rc;
  }
  return hdo_value_entry(node, name, i, out_value);
}

// Each match overwrites the one before. Since the name loops stop as soon as `count` reaches
// `wanted`, the last match registered is the one asked for.
void register_match(Query& q, corx_hdo_node* child, corx_hdo_value* value) {
  q.count++;
  q.matched_node = child;
  q.matched_value = value;
  if (value && value->kind == CORX_HDO_VALUE_TEXT) q.result = static_cast<const char*>(value->data);
}

quelt_error_t Engine::evaluate(const char* path, corx_hdo_node* node, corx_hdo_value* value,
                               Query& q) {
  // Exactly one of node and value must be set: it is the record the path is read from.
  if (!path || !*path || (node != nullptr) == (value != nullptr)) return GPATH_FAIL(kHdoPathSyntax);
  // A leading '/' climbs back to the start node, or to the top of the tree when the start is not
  // among the ancestors. A value has no parent link to climb, so it cannot begin such a path.
  if (*path == '/') {
    if (!node) return GPATH_FAIL(kHdoPathSyntax);
    while (node != q.start && node->parent) node = node->parent;
    while (*path == '/') ++path;
    if (!*path) return GPATH_FAIL(kHdoPathSyntax);
  }
  size_t length = 0;
  const char* rest = nullptr;
  bool is_logic = false;
  quelt_error_t rc = split_step(path, &length, &rest, &is_logic);
  if (rc != 0) return rc;
  // The methods expect NUL-terminated text, while the step is a stretch of a longer path. The copy
  // lives until this call returns, so nothing kept in the Query may point into it.
  Step text;
  rc = text.set(path, length, 0);
  if (rc != 0) return rc;
  rc = is_logic ? logic(text.text(), rest, node, value, q) : step(text.text(), rest, node, value, q);
  // Turns a match that came too early into not-found, so the enclosing name step goes on. For
  // "a/@id" with wanted = 2, the first a brings count to 1 and ends here; the second brings it to
  // 2 and succeeds.
  if (rc == 0 && q.found && q.wanted != kCountAll && q.count != q.wanted) return kHdoNotFound;
  return rc;
}

quelt_error_t Engine::step(const char* text, const char* rest, corx_hdo_node* node,
                           corx_hdo_value* value, Query& q) {
  switch (text[0]) {
    case '$':
      if (!node) return GPATH_FAIL(kHdoPathSyntax);
      return name(text + 1, true, rest, node, q);
    case '@':
      return attribute(text + 1, rest, node, value, q);
    case '%':
      return variable(text + 1, q);
    case '!':
      return negation(text + 1, rest, node, value, q);
    case '(':
      return index(text, node, value, q);
    case '[':
      return predicate(text, rest, node, value, q);
    case '"':
    case '\'':
      return literal(text, rest, q);
    default:
      if (number_literal(text) != 0) return literal(text, rest, q);
      // Names are looked up below a node only, so a plain name after a value is a syntax error, as
      // is an empty step.
      if (!node || !text[0]) return GPATH_FAIL(kHdoPathSyntax);
      return name(text, false, rest, node, q);
  }
}

quelt_error_t Engine::logic(const char* text, const char* rest, corx_hdo_node* node,
                            corx_hdo_value* value, Query& q) {
  // With a rest the terms are conditions: each is tried on its own, and the
  // rest is evaluated once when their combination holds, so that a term
  // that holds cannot register matches for a combination that fails.
  if (*rest) {
    Query probe(q, 1);
    quelt_error_t rc = logic(text, "", node, value, probe);
    if (rc != 0) return rc;
    return evaluate(rest, node, value, q);
  }
  const char* p = text;
  for (;;) {
    const char* op = p;
    while (*op && *op != '&' && *op != '|') ++op;
    Step term;
    quelt_error_t rc = term.set(p, static_cast<size_t>(op - p), 0);
    if (rc != 0) return rc;
    if (term.length() == 0) return kHdoNotFound;
    rc = step(term.text(), rest, node, value, q);
    // The last term's result decides. Before that a failed term ends at '&' and a term that holds
    // ends at '|', with no precedence between the two: "[x]&[y]|[z]" fails as soon as [x] fails,
    // without trying [z].
    if (!*op) return rc;
    if (*op == '&' && rc != 0) return QUELT_IS_ERROR(rc) ? rc : kHdoNotFound;
    if (*op == '|' && rc == 0) return 0;
    if (QUELT_IS_ERROR(rc) && QUELT_CODE(rc) != QUELT_CODE_NOT_FOUND) return rc;
    p = op;
    while (*p == '&' || *p == '|' || *p == ' ') ++p;
    if (!*p) return kHdoNotFound;
  }
}

quelt_error_t Engine::name(const char* n, bool values_only, const char* rest, corx_hdo_node* node,
                           Query& q) {
  if (!*n) return GPATH_FAIL(kHdoPathSyntax);
  corx_hdo_node* child = nullptr;
  corx_hdo_value* value = nullptr;
  if (!*rest) {
    q.found = true;
    // Counting needs no record, so the tables are asked for their totals instead of being walked.
    if (q.wanted == kCountAll) {
      uint32_t children = 0;
      uint32_t values = 0;
      if (!values_only && node->children) corx_hashtable_value_count(node->children, n, &children);
      if (node->values) corx_hashtable_value_count(node->values, n, &values);
      q.count += children + values;
      return 0;
    }
    // i restarts at 0 for every parent while q.count carries on. For "a/b" with wanted = 3 and two
    // b in the first a, that parent ends not-found at count 2, and the first b of the next a makes
    // it 3.
    for (uint32_t i = 0; q.count < q.wanted; ++i) {
      quelt_error_t rc = candidate(node, n, values_only, i, &child, &value);
      if (rc != 0) return rc;
      register_match(q, child, value);
    }
    return 0;
  }
  if (*rest == '(') {
    // An indexed name selects a single entry, so it answers only a query for the first match.
    if (q.wanted != 1) return kHdoNotFound;
    size_t length = 0;
    const char* after = nullptr;
    bool is_logic = false;
    quelt_error_t rc = split_step(rest, &length, &after, &is_logic);
    if (rc != 0) return rc;
    Step expression;
    rc = expression.set(rest, length, 0);
    if (rc != 0) return rc;
    rc = index(expression.text(), node, nullptr, q);
    if (rc != 0) return rc;
    // Path indexes start at 1 and entries at 0: "a(2)" sets q.index to 2 and reads entry 1.
    rc = candidate(node, n, values_only, q.index - 1, &child, &value);
    if (rc != 0) return rc;
    if (*after) {
      // Cleared so that after the call it tells whether the remaining path registered a match. A
      // filter, as in "a(2)[b]", registers none, and the selected entry itself becomes the match.
      q.found = false;
      rc = evaluate(after, child, child ? nullptr : value, q);
      if (rc != 0) return rc;
      if (q.found) return 0;
    }
    register_match(q, child, value);
    return 0;
  }
  quelt_error_t last = kHdoNotFound;
  for (uint32_t i = 0; q.count < q.wanted; ++i) {
    quelt_error_t rc = candidate(node, n, values_only, i, &child, &value);
    if (rc != 0) {
      if (!is_not_found(rc)) return rc;
      break;
    }
    // Cleared for each candidate, or a match below an earlier one would keep this one from being
    // registered. In "a[b]" the filter leaves it false and the a is counted; in "a/b" the b has
    // already been counted.
    q.found = false;
    rc = evaluate(rest, child, child ? nullptr : value, q);
    if (rc == 0) {
      if (!q.found) register_match(q, child, value);
      continue;
    }
    if (!is_not_found(rc)) return rc;
    last = rc;
  }
  // The candidates ran out too early. When counting everything this is the normal end, even with a
  // count of 0.
  if (q.wanted != kCountAll && q.count < q.wanted) return last;
  return 0;
}

quelt_error_t Engine::attribute(const char* n, const char* rest, corx_hdo_node* node,
                                corx_hdo_value* value, Query& q) {
  // What follows an attribute is a condition on the record that carries it, checked before the
  // attribute is read; the attribute's text is still the result.
  if (*rest) {
    if (*rest == '(') return GPATH_FAIL(kHdoPathSyntax);
    quelt_error_t rc = evaluate(rest, node, value, q);
    if (rc != 0) return rc;
  }
  const char* text = nullptr;
  quelt_error_t rc = value ? hdo_attribute_find(value->attributes, value->attribute_pairs, n, &text)
                           : hdo_attribute_find(node->attributes, node->attribute_pairs, n, &text);
  if (rc != 0) return rc;
  q.count++;
  q.found = true;
  q.result = text;
  return 0;
}

quelt_error_t Engine::variable(const char* n, Query& q) {
  corx_hdo_value* value = nullptr;
  // A variable that is missing or not text gives a syntax error and not a not-found, so it ends
  // the search instead of silently rejecting every candidate.
  if (!q.variables || !hdo_is_node(q.variables) || hdo_value_entry(q.variables, n, 0, &value) != 0 ||
      value->kind != CORX_HDO_VALUE_TEXT) {
    return GPATH_FAIL(kHdoPathSyntax);
  }
  q.count++;
  q.found = true;
  q.result = static_cast<const char*>(value->data);
  return 0;
}

quelt_error_t Engine::literal(const char* text, const char* rest, Query& q) {
  // A literal has one match only. It leaves `count` and `found` alone, so evaluate's check on the
  // count does not apply and the second match has to be refused here.
  if (q.wanted >= 2) return kHdoNotFound;
  if (*rest) return GPATH_FAIL(kHdoPathSyntax);
  char* copy = nullptr;
  // A closing quote is optional: without one the text runs to the end of the step.
  if (text[0] == '"' || text[0] == '\'') {
    const char* close = strchr(text + 1, text[0]);
    const size_t n = close ? static_cast<size_t>(close - text - 1) : strlen(text + 1);
    copy = static_cast<char*>(mem_alloc(n + 1));
    if (!copy) return GPATH_FAIL(kHdoNoMemory);
    memcpy(copy, text + 1, n);
    copy[n] = '\0';
  } else {
    char digits[16];
    corx_uint_to_string(number_literal(text), digits, sizeof(digits));
    copy = corx_strdup(digits);
    if (!copy) return GPATH_FAIL(kHdoNoMemory);
  }
  // One query may meet several literals. The previous copy is freed only once the new one exists,
  // and `result` is moved to it right after.
  mem_free(q.owned);
  q.owned = copy;
  q.result = copy;
  return 0;
}

quelt_error_t Engine::negation(const char* inner, const char* rest, corx_hdo_node* node,
                               corx_hdo_value* value, Query& q) {
  // The inner path gets its own query so that finding it leaves no trace in q. Only a
  // warning-class not-found counts as absence; errors are passed on. The rest then applies to the
  // same record the negation was tested on.
  Query sub(q, 1);
  quelt_error_t rc = evaluate(inner, node, value, sub);
  if (rc == 0) return kHdoNotFound;
  if (!is_not_found(rc)) return rc;
  if (!*rest) return 0;
  return evaluate(rest, node, value, q);
}

quelt_error_t Engine::index(const char* text, corx_hdo_node* node, corx_hdo_value* value,
                            Query& q) {
  const size_t length = strlen(text);
  if (length < 2 || text[0] != '(' || text[length - 1] != ')') return GPATH_FAIL(kHdoPathSyntax);
  Step inner;
  quelt_error_t rc = inner.set(text + 1, length - 2, 0);
  if (rc != 0) return rc;
  // The index may be any path that yields a text, read from the same record as the name: "(2)" or
  // "(%n)", for instance. The number is taken while `sub` still lives, as it may own the text.
  Query sub(q, 1);
  rc = evaluate(inner.text(), node, value, sub);
  if (rc != 0) return rc;
  const uint32_t k = sub.result ? corx_string_to_uint32(sub.result) : 0;
  // An index of 0, or a match without text, is an error and not a mere miss, so the search does
  // not go on to other candidates.
  if (k == 0) return GPATH_FAIL(kHdoNotFoundError);
  q.index = k;
  return 0;
}

quelt_error_t Engine::predicate(const char* text, const char* rest, corx_hdo_node* node,
                                corx_hdo_value* value, Query& q) {
  const size_t length = strlen(text);
  if (length < 2 || text[0] != '[' || text[length - 1] != ']') return GPATH_FAIL(kHdoPathSyntax);
  // The '=' between the sides: at bracket depth 1, not after a '&' or '|'
  // of the current path segment.
  size_t split = 0;
  int depth = 0;
  bool joined = false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '[') depth++;
    if (c == ']') depth--;
    if (c == '/') joined = false;
    if (c == '&' || c == '|') joined = true;
    // In "[b/c='x']" the '=' is at 4 of 9 characters, so the left side is the 3 characters "b/c"
    // and the right side the 9 - 4 - 2 = 3 characters "'x'". An '=' inside an inner filter is at
    // depth 2 and is left to that filter.
    if (c == '=' && depth == 1 && !joined) {
      split = i;
      break;
    }
  }
  Side left;
  Side right;
  const size_t heap = length + 2;
  quelt_error_t rc = split ? left.set(text + 1, split - 1, heap) : left.set(text + 1, length - 2, heap);
  if (rc == 0 && split) rc = right.set(text + split + 1, length - split - 2, heap);
  if (rc != 0) return rc;
  // With no '=' or nothing after it, the predicate only asks whether the left side exists.
  const bool has_right = right.length() > 0;
  const bool right_literal = has_right && is_literal_text(right.text());
  bool holds = false;
  quelt_error_t status = kHdoNotFound;
  // Pairs every left match with the right ones until two texts agree. For "[b='x']" with b holding
  // "y" and then "x", i = 1 fails and i = 2 holds; had it failed too, i = 3 would find no left
  // match and end the loop.
  for (uint32_t i = 1; !holds; ++i) {
    Query lq(q, i);
    rc = evaluate(left.text(), node, value, lq);
    if (rc != 0) {
      // The left side has no match at all: a right side of "*" or "!" accepts that, so "[b='!']"
      // selects records without b.
      if (i == 1 && has_right && (is_not_found(rc) || QUELT_CODE(rc) == QUELT_CODE_NOT_FOUND)) {
        Query rq(q, 1);
        if (evaluate(right.text(), node, value, rq) == 0 && rq.result &&
            (strcmp(rq.result, "*") == 0 || strcmp(rq.result, "!") == 0)) {
          holds = true;
          break;
        }
      }
      status = rc;
      break;
    }
    if (!has_right) {
      holds = true;
      break;
    }
    // A comparison needs text on the left. Having none, or an empty one, is a syntax error that
    // ends the search and not just this candidate.
    if (!lq.result || !lq.result[0]) return GPATH_FAIL(kHdoPathSyntax);
    if (strcmp(lq.result, "*") == 0) {
      holds = true;
      break;
    }
    bool stop = false;
    for (uint32_t j = 1;; ++j) {
      Query rq(q, j);
      rc = evaluate(right.text(), node, value, rq);
      // The right side has run out, and a left "!" holds at that point. Any other left text goes
      // on to its next match.
      if (rc != 0 || !rq.result) {
        if (QUELT_IS_ERROR(rc) && QUELT_CODE(rc) != QUELT_CODE_NOT_FOUND) return rc;
        if (strcmp(lq.result, "!") == 0) holds = true;
        break;
      }
      if (corx_string_equal(rq.result, lq.result, true) || strcmp(rq.result, "*") == 0) {
        holds = true;
        break;
      }
      // "!" on the right asks for absence, but a left match exists. A literal would say the same
      // for each further left match, so the outer loop ends too.
      if (strcmp(rq.result, "!") == 0) {
        status = kHdoNotFound;
        if (right_literal) stop = true;
        break;
      }
      if (right_literal) break;
    }
    if (stop) break;
  }
  if (!holds) return status;
  // Nothing was written to q, so the enclosing name step registers the candidate that passed the
  // filter.
  if (!*rest) return 0;
  return evaluate(rest, node, value, q);
}

}  // namespace

// The returned text belongs to the record it was read from and must not be freed by the caller;
// *out_text is written only on success. At index 0, a path such as "a/b" gives not-found when b is
// a child, and 0 with a null text when b is a value of another kind than text.
extern "C" quelt_error_t corx_hdo_gpath_get_string(corx_hdo_node* tree, const char* path,
                                                   corx_hdo_node* variables, uint32_t index,
                                                   const char** out_text) {
  if (!tree || !path || !out_text) return GPATH_FAIL(kHdoInvalidArg);
  if (!hdo_is_node(tree)) return GPATH_FAIL(kHdoHandleMismatch);
  CorxCritsecGuard guard(tree->lock);
  if (!guard.ok()) return guard.result();
  // Callers count matches from 0 and the engine from 1, so index 0 asks for wanted = 1.
  Query q(tree, variables, index + 1);
  Engine engine;
  quelt_error_t rc = engine.evaluate(path, tree, nullptr, q);
  if (rc != 0) return rc;
  // A literal's text dies with the query, so a path that ends in one at the
  // top level has nothing to hand back.
  if ((!q.matched_value && !q.result) || (q.result && q.result == q.owned)) return kHdoNotFound;
  *out_text = q.matched_value && q.matched_value->kind != CORX_HDO_VALUE_TEXT ? nullptr : q.result;
  return 0;
}
