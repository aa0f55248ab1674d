// Data objects: native kobs and their builder, provider kobs through
// kob_create, references and allocation failures.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "quelt_host.h"
#include "quelt_host_interfaces.h"
#include "quelt_manager.h"
#include "quelt_manager_test.h"

namespace {

// The tests cover two kinds of data object behind one handle type. Native kobs store their values
// and children themselves and are filled through the manager's functions or the builder; provider
// kobs forward reads to a table of callbacks, here played by Node and kNodeTable. Both are
// reference counted: a parent holds one reference for each link to a child, and a handle given to
// the caller has to be released by the caller. Two counters, g_live_nodes for provider data and
// the manager's live allocations, have to return to zero by the end of a test.
constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kNoMemory = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY);
constexpr quelt_error_t kNotFound = 0x10010003u;
constexpr quelt_error_t kUnsupported = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_UNSUPPORTED);
constexpr uint32_t kModuleId = 0x81;

// ---- a small provider: a node with a depth; its children are one level
// deeper; every data block is counted so releases can be checked.
int g_live_nodes = 0;

// The data behind a provider kob. Depth 0 is the response, and deeper nodes are albums.
struct Node {
  int depth;
  uint64_t param;
};

Node* new_node(int depth) {
  // Raised here and lowered in node_release, so a node that is lost or released twice leaves the
  // count off zero.
  ++g_live_nodes;
  return new Node{depth, 0};
}

quelt_error_t node_context(void* data, const char** out_name) {
  *out_name = static_cast<Node*>(data)->depth == 0 ? "quelt_ctx_response_album" : "quelt_ctx_album";
  return 0;
}
quelt_error_t node_child_count(void*, const char* key, uint32_t* out_count) {
  // The compare is exact, letter case included, since a provider sees the key itself. The unusual
  // code lets a test see that the host hands provider errors on unchanged.
  if (strcmp(key, "quelt_ctx_album!") != 0) return 0x9081000Bu;  // passed on unchanged
  *out_count = 2;
  return 0;
}
// Declared ahead because node_child_get hands out the table while the table itself points to
// node_child_get.
const quelt_kob_provider* node_table();
quelt_error_t node_child_get(void* data, const char*, uint32_t ordinal, uint32_t,
                             void** out_child, const quelt_kob_provider** out_table) {
  // Ordinals count from 1, so with two children 1 and 2 are valid, and 0 and 3 are not found.
  if (ordinal < 1 || ordinal > 2) return 0x10810003u;
  *out_child = new_node(static_cast<Node*>(data)->depth + 1);
  *out_table = node_table();
  return 0;
}
quelt_error_t node_value_get(void*, const char* key, uint32_t ordinal, const char** out_text) {
  if (strcmp(key, "quelt_val_decision") != 0 || ordinal != 1) return 0x10810003u;
  *out_text = "1";
  return 0;
}
quelt_error_t node_param_set(void* data, uint64_t value) {
  static_cast<Node*>(data)->param = value;
  return 0;
}
// Frees a heap node made by new_node; handing it the address of a local Node would be an error.
quelt_error_t node_release(void* data) {
  --g_live_nodes;
  delete static_cast<Node*>(data);
  return 0;
}

// Slots 4 (value count) and 9 (parameter read) stay empty on purpose.
const quelt_kob_provider kNodeTable = {
    /* reserved0 */ nullptr,
    /* context_name */ node_context,
    /* child_count */ node_child_count,
    /* child_get */ node_child_get,
    /* value_count */ nullptr,
    /* value_get */ node_value_get,
    /* reserved6 */ nullptr,
    /* reserved7 */ nullptr,
    /* param_set */ node_param_set,
    /* param_get */ nullptr,
    /* release */ node_release,
};
const quelt_kob_provider* node_table() { return &kNodeTable; }

// A null text means that the read must hand out nothing.
struct ValueCase {
  const char* key;
  uint32_t ordinal;
  quelt_error_t result;
  const char* text;
};

class KobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(quelt_manager_start(&mgr_), 0u);
    // Provider kobs are created on behalf of a module, so one is registered for the whole fixture.
    ASSERT_EQ(mgr_->module_register(kModuleId, "kob test", nullptr, 0, &module_), 0u);
    const void* iface = nullptr;
    ASSERT_EQ(mgr_->interface_get(QUELT_IFACE_KOB, 0, 0, &iface), 0u);
    kob_ = static_cast<const quelt_kob_interface*>(iface);
    ASSERT_EQ(mgr_->interface_get(QUELT_IFACE_KOB_BUILDER, 0, 0, &iface), 0u);
    builder_ = static_cast<const quelt_kob_builder_interface*>(iface);
    g_live_nodes = 0;
  }
  void TearDown() override {
    // Disarmed first, in case a fatal assertion left a test with the failure still armed.
    quelt_manager_mem_fail_nth(0);
    // Both interfaces go back before the manager stops, and the counters are read last, when
    // nothing may be left.
    kob_->interface_release(kob_);
    builder_->interface_release(builder_);
    EXPECT_EQ(quelt_manager_stop(), 0u);
    EXPECT_EQ(g_live_nodes, 0);
    EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
  }

  // An album with values and two tracks; the second track is also found
  // under "quelt_ctx_track!number".
  quelt_kob_handle make_album() {
    quelt_kob_handle album = nullptr;
    quelt_kob_handle t1 = nullptr;
    quelt_kob_handle t2 = nullptr;
    EXPECT_EQ(quelt_manager_kob_native_create("quelt_ctx_album", 0x30, &album), 0u);
    EXPECT_EQ(quelt_manager_kob_value_add(album, "quelt_val_title", "Blue"), 0u);
    EXPECT_EQ(quelt_manager_kob_value_add(album, "quelt_val_genre", "Jazz"), 0u);
    // Same key in other letters: this becomes the second title, not a key of its own.
    EXPECT_EQ(quelt_manager_kob_value_add(album, "QUELT_VAL_TITLE", "Bleu"), 0u);
    EXPECT_EQ(quelt_manager_kob_native_create("quelt_ctx_track", 0, &t1), 0u);
    EXPECT_EQ(quelt_manager_kob_native_create("quelt_ctx_track", 0, &t2), 0u);
    EXPECT_EQ(quelt_manager_kob_value_add(t2, "quelt_val_title", "Second"), 0u);
    EXPECT_EQ(quelt_manager_kob_child_add(album, "quelt_ctx_track!", t1), 0u);
    EXPECT_EQ(quelt_manager_kob_child_add(album, "quelt_ctx_track!", t2), 0u);
    EXPECT_EQ(quelt_manager_kob_child_add(album, "quelt_ctx_track!number", t2), 0u);
    // The album's links keep the tracks alive, so the creator's references can go. The second
    // track is left with two, one for each key it is linked under.
    quelt_manager_kob_release(t1);
    quelt_manager_kob_release(t2);
    return album;
  }

  // Reads each case's value from `kob` and checks the result and the text
  // (null: none handed out).
  template <size_t N>
  void expect_values(quelt_kob_handle kob, const ValueCase (&cases)[N]) {
    for (const ValueCase& c : cases) {
      SCOPED_TRACE(std::string(c.key) + " #" + std::to_string(c.ordinal));
      // Reset for each case, so a failed read cannot pass with the text of the case before it.
      const char* text = nullptr;
      EXPECT_EQ(kob_->kob_value_get(kob, c.key, c.ordinal, &text), c.result);
      if (c.text) {
        EXPECT_STREQ(text, c.text);
      } else {
        EXPECT_EQ(text, nullptr);
      }
    }
  }

  const quelt_manager_handle* mgr_ = nullptr;
  quelt_module* module_ = nullptr;
  const quelt_kob_interface* kob_ = nullptr;
  const quelt_kob_builder_interface* builder_ = nullptr;
};

TEST_F(KobTest, NativeValuesByKeyAndOrdinal) {
  quelt_kob_handle album = make_album();
  const ValueCase cases[] = {
      {"quelt_val_title", 1, 0, "Blue"},     {"Quelt_Val_Title", 2, 0, "Bleu"},
      {"quelt_val_title", 3, kNotFound, nullptr}, {"quelt_val_title", 0, kNotFound, nullptr},
      {"quelt_val_genre", 1, 0, "Jazz"},     {"quelt_val_gen", 1, kNotFound, nullptr},
  };
  expect_values(album, cases);
  // Starts at a wrong number to prove that the call writes it. Counting a missing key succeeds
  // with 0, whereas reading one gives not found.
  uint32_t count = 9;
  EXPECT_EQ(kob_->kob_value_count(album, "QUELT_VAL_TITLE", &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(kob_->kob_value_count(album, "missing", &count), 0u);
  EXPECT_EQ(count, 0u);
  const char* context = nullptr;
  EXPECT_EQ(kob_->kob_type_get(album, &context), 0u);
  EXPECT_STREQ(context, "quelt_ctx_album");
  uint64_t flags = 0;
  EXPECT_EQ(quelt_manager_kob_flags_get(album, &flags), 0u);
  EXPECT_EQ(flags, 0x30u);
  EXPECT_EQ(quelt_manager_kob_release(album), 0u);
}

// A serializer lists an object's keys: each once, letter case aside, in
// the order of first use, as long as items under it are left.
TEST_F(KobTest, NativeKeysListedOnceInOrderOfFirstUse) {
  quelt_kob_handle album = make_album();
  auto keys = [album](uint32_t kind) {
    std::string listed;
    uint32_t count = 99;
    EXPECT_EQ(quelt_manager_kob_key_count(album, kind, &count), 0u);
    for (uint32_t i = 1; i <= count; ++i) {
      const char* key = nullptr;
      EXPECT_EQ(quelt_manager_kob_key_get(album, kind, i, &key), 0u);
      listed += std::string(key ? key : "(null)") + " ";
    }
    const char* past = "untouched";
    EXPECT_EQ(quelt_manager_kob_key_get(album, kind, count + 1, &past), kNotFound);
    EXPECT_EQ(quelt_manager_kob_key_get(album, kind, 0, &past), kNotFound);
    EXPECT_STREQ(past, "untouched");
    return listed;
  };
  EXPECT_EQ(keys(QUELT_KOB_KEYS_VALUES), "quelt_val_title quelt_val_genre ");
  EXPECT_EQ(keys(QUELT_KOB_KEYS_CHILDREN), "quelt_ctx_track! quelt_ctx_track!number ");
  EXPECT_EQ(builder_->kob_builder_child_remove(album, "quelt_ctx_track!number", 1), 0u);
  EXPECT_EQ(keys(QUELT_KOB_KEYS_CHILDREN), "quelt_ctx_track! ");

  uint32_t count = 7;
  const char* key = nullptr;
  EXPECT_EQ(quelt_manager_kob_key_count(album, 3, &count), kInvalidArg);
  EXPECT_EQ(quelt_manager_kob_key_count(album, QUELT_KOB_KEYS_VALUES, nullptr), kInvalidArg);
  EXPECT_EQ(quelt_manager_kob_key_get(album, QUELT_KOB_KEYS_VALUES, 1, nullptr), kInvalidArg);
  EXPECT_EQ(quelt_manager_kob_key_count(nullptr, QUELT_KOB_KEYS_VALUES, &count), kInvalidArg);
  EXPECT_EQ(count, 7u);
  quelt_kob_handle empty = nullptr;
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_album", 0, &empty), 0u);
  EXPECT_EQ(quelt_manager_kob_key_count(empty, QUELT_KOB_KEYS_CHILDREN, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(quelt_manager_kob_key_get(empty, QUELT_KOB_KEYS_VALUES, 1, &key), kNotFound);
  quelt_manager_kob_release(empty);

  // A provider object answers through its module's table, which lists none.
  quelt_kob_handle response = nullptr;
  ASSERT_EQ(kob_->kob_create(module_, new_node(0), &kNodeTable, nullptr, QUELT_LOCALE_GROUP_MUSIC, 0, &response), 0u);
  EXPECT_EQ(quelt_manager_kob_key_count(response, QUELT_KOB_KEYS_VALUES, &count), kUnsupported);
  EXPECT_EQ(quelt_manager_kob_key_get(response, QUELT_KOB_KEYS_CHILDREN, 1, &key), kUnsupported);
  EXPECT_EQ(kob_->kob_release(response), 0u);
  EXPECT_EQ(quelt_manager_kob_release(album), 0u);
}

// Objects of every context keep values of any length, whatever room their
// block keeps for small ones: texts spill into further storage and read
// back whole, in order.
TEST_F(KobTest, NativeValuesOfAnyLengthReadBackWhole) {
  for (const char* context : {"quelt_ctx_title", "quelt_ctx_name", "quelt_ctx_track", "quelt_ctx_album"}) {
    SCOPED_TRACE(context);
    quelt_kob_handle kob = nullptr;
    ASSERT_EQ(quelt_manager_kob_native_create(context, 0, &kob), 0u);
    std::string texts[12];
    for (size_t i = 0; i < 12; ++i) {
      // Lengths grow from 1 by 37 to 408 characters, each text in a letter of its own, so a cut,
      // swapped or overwritten text shows in the compare.
      texts[i] = std::string(1 + i * 37, static_cast<char>('a' + i));
      ASSERT_EQ(quelt_manager_kob_value_add(kob, "quelt_val_display", texts[i].c_str()), 0u);
    }
    for (uint32_t i = 0; i < 12; ++i) {
      const char* text = nullptr;
      ASSERT_EQ(kob_->kob_value_get(kob, "quelt_val_display", i + 1, &text), 0u);
      EXPECT_EQ(std::string(text), texts[i]);
    }
    EXPECT_EQ(quelt_manager_kob_release(kob), 0u);
    // The count reads zero while the manager is still running, so what it measured in between was
    // the kob's own storage.
    EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
  }
}

// Keys match ignoring ASCII letter case at any position, and only letters
// fold: characters that differ from letters by case bits alone stay apart.
TEST_F(KobTest, NativeKeysMatchIgnoringLetterCaseOnly) {
  quelt_kob_handle kob = nullptr;
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_album", 0, &kob), 0u);
  ASSERT_EQ(quelt_manager_kob_value_add(kob, "quelt_val_rangestart", "1"), 0u);
  ASSERT_EQ(quelt_manager_kob_value_add(kob, "quelt_val_rangecount", "2"), 0u);
  ASSERT_EQ(quelt_manager_kob_value_add(kob, "quelt_val_key[x]", "3"), 0u);
  // The brackets [ and { differ by the same single bit as a letter's two cases, so a compare that
  // just masks that bit would wrongly match them. rangestart and rangecount have the same length
  // and both end in t, so neither length nor last letter tells them apart.
  const ValueCase cases[] = {
      {"quelt_val_rangestart", 1, 0, "1"},       {"QUELT_VAL_RANGESTART", 1, 0, "1"},
      {"quelt_val_rangeStarT", 1, 0, "1"},       {"quelt_val_rangecount", 1, 0, "2"},
      {"quelt_val_rangecounT", 1, 0, "2"},       {"quelt_val_rangecounu", 1, kNotFound, nullptr},
      {"quelt_val_key[x]", 1, 0, "3"},           {"quelt_val_key{x}", 1, kNotFound, nullptr},
      {"QUELT_VAL_KEY[X]", 1, 0, "3"},           {"quelt_val_range", 1, kNotFound, nullptr},
  };
  expect_values(kob, cases);
  EXPECT_EQ(quelt_manager_kob_release(kob), 0u);
}

TEST_F(KobTest, NativeChildrenMatchOnlyTheirOwnKey) {
  quelt_kob_handle album = make_album();
  uint32_t count = 0;
  EXPECT_EQ(quelt_manager_kob_child_count(album, "QUELT_CTX_TRACK!", &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(quelt_manager_kob_child_count(album, "quelt_ctx_track!number", &count), 0u);
  EXPECT_EQ(count, 1u);
  // The key without its "!" is a different key; children are not found by a prefix.
  EXPECT_EQ(quelt_manager_kob_child_count(album, "quelt_ctx_track", &count), 0u);
  EXPECT_EQ(count, 0u);
  quelt_kob_handle child = nullptr;
  ASSERT_EQ(quelt_manager_kob_child_get(album, "quelt_ctx_track!number", 1, 0, &child), 0u);
  const char* title = nullptr;
  EXPECT_EQ(quelt_manager_kob_value_get(child, "quelt_val_title", 1, &title), 0u);
  EXPECT_STREQ(title, "Second");
  // The album links this track under two keys and the get added one more reference, which makes 3.
  EXPECT_EQ(quelt_manager_kob_refcount(child), 3u) << "two parent slots and the caller";
  quelt_kob_handle none = nullptr;
  EXPECT_EQ(quelt_manager_kob_child_get(album, "quelt_ctx_track!", 3, 0, &none), kNotFound);
  EXPECT_EQ(none, nullptr);
  // The caller's child outlives the parent.
  EXPECT_EQ(quelt_manager_kob_release(album), 0u);
  // Releasing the album dropped both links at once and left the caller's reference.
  EXPECT_EQ(quelt_manager_kob_refcount(child), 1u);
  EXPECT_EQ(quelt_manager_kob_value_get(child, "quelt_val_title", 1, &title), 0u);
  EXPECT_EQ(quelt_manager_kob_release(child), 0u);
  // Releasing null succeeds, which the cleanup in the allocation sweep below relies on.
  EXPECT_EQ(quelt_manager_kob_release(nullptr), 0u);
}

TEST_F(KobTest, ChildAddRefusesCycles) {
  quelt_kob_handle a = nullptr;
  quelt_kob_handle b = nullptr;
  ASSERT_EQ(quelt_manager_kob_native_create("a", 0, &a), 0u);
  ASSERT_EQ(quelt_manager_kob_native_create("b", 0, &b), 0u);
  EXPECT_EQ(quelt_manager_kob_child_add(a, "b!", b), 0u);
  // With a already holding b, this link would make the two keep each other alive, so reference
  // counting could not free them. Linking an object to itself is refused for the same reason.
  EXPECT_EQ(quelt_manager_kob_child_add(b, "a!", a), kInvalidArg);
  EXPECT_EQ(quelt_manager_kob_child_add(a, "a!", a), kInvalidArg);
  quelt_manager_kob_release(b);
  quelt_manager_kob_release(a);
}

// A cycle through several levels is refused too, and the bookkeeping that
// spares the walk follows removals: once a link is gone, a link that would
// have closed a cycle through it is accepted.
TEST_F(KobTest, ChildAddRefusesDeepCyclesAndFollowsRemovals) {
  quelt_kob_handle a = nullptr;
  quelt_kob_handle b = nullptr;
  quelt_kob_handle c = nullptr;
  ASSERT_EQ(quelt_manager_kob_native_create("a", 0, &a), 0u);
  ASSERT_EQ(quelt_manager_kob_native_create("b", 0, &b), 0u);
  ASSERT_EQ(quelt_manager_kob_native_create("c", 0, &c), 0u);
  ASSERT_EQ(quelt_manager_kob_child_add(a, "b!", b), 0u);
  ASSERT_EQ(quelt_manager_kob_child_add(b, "c!", c), 0u);
  // a holds b and b holds c, so a link from c back to either of them would close a ring.
  EXPECT_EQ(quelt_manager_kob_child_add(c, "a!", a), kInvalidArg);
  EXPECT_EQ(quelt_manager_kob_child_add(c, "b!", b), kInvalidArg);
  EXPECT_EQ(quelt_manager_kob_child_add(a, "c!", c), 0u) << "a second path is no cycle";
  EXPECT_EQ(builder_->kob_builder_child_remove(a, "b!", 1), 0u);
  // Both ways from a to c have to go, through b and direct, before c may hold a.
  EXPECT_EQ(builder_->kob_builder_child_remove(a, "c!", 1), 0u);
  EXPECT_EQ(quelt_manager_kob_child_add(c, "a!", a), 0u);
  EXPECT_EQ(quelt_manager_kob_child_add(a, "b!", b), kInvalidArg) << "b holds c, which holds a";
  // The caller holds one reference to each. c links a and b links c, which gives those two a
  // second one; b has none more, as the link from a was removed and the new attempt was refused.
  EXPECT_EQ(quelt_manager_kob_refcount(a), 2u);
  EXPECT_EQ(quelt_manager_kob_refcount(b), 1u);
  EXPECT_EQ(quelt_manager_kob_refcount(c), 2u);
  // After the first two releases, a lives on through c and c through b. The last release frees b
  // and, down the chain, c and a.
  quelt_manager_kob_release(a);
  quelt_manager_kob_release(c);
  quelt_manager_kob_release(b);
  EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
}

// The last release of a tree frees every descendant nobody else holds, each
// once however often it is linked, and leaves the others usable.
TEST_F(KobTest, TreeReleaseFreesDescendantsNobodyElseHolds) {
  quelt_kob_handle album = nullptr;
  quelt_kob_handle track = nullptr;
  quelt_kob_handle artist = nullptr;
  quelt_kob_handle kept = nullptr;
  quelt_kob_handle provider = nullptr;
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_album", 0, &album), 0u);
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_track", 0, &track), 0u);
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_artist", 0, &artist), 0u);
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_title", 0, &kept), 0u);
  // On success the kob owns the new node and frees it through the table's release slot.
  ASSERT_EQ(kob_->kob_create(module_, new_node(1), &kNodeTable, nullptr, nullptr, 0, &provider), 0u);
  ASSERT_EQ(quelt_manager_kob_value_add(kept, "quelt_val_display", "Kept"), 0u);
  // Three links to one track mean three references from the album; the release must drop them all
  // but free the track once.
  for (const char* key : {"quelt_ctx_track!", "quelt_ctx_track!number", "quelt_ctx_track!matching"}) {
    ASSERT_EQ(quelt_manager_kob_child_add(album, key, track), 0u);
  }
  ASSERT_EQ(quelt_manager_kob_child_add(album, "quelt_ctx_artist!", artist), 0u);
  ASSERT_EQ(quelt_manager_kob_child_add(track, "quelt_ctx_artist!", artist), 0u);
  ASSERT_EQ(quelt_manager_kob_child_add(track, "quelt_ctx_title!off", kept), 0u);
  ASSERT_EQ(quelt_manager_kob_child_add(artist, "quelt_ctx_album!", provider), 0u);
  // From here on track, artist and provider live only through the tree, while kept still has the
  // caller's reference beside the track's link.
  quelt_manager_kob_release(track);
  quelt_manager_kob_release(artist);
  quelt_manager_kob_release(provider);
  EXPECT_EQ(quelt_manager_kob_refcount(kept), 2u);
  EXPECT_EQ(quelt_manager_kob_release(album), 0u);
  // The provider kob sat two levels down under the artist, so its data is freed by the same
  // cascade.
  EXPECT_EQ(g_live_nodes, 0);
  // The handle is stale by now; asking for its count gives 0.
  EXPECT_EQ(quelt_manager_kob_refcount(track), 0u) << "no longer a valid kob";
  EXPECT_EQ(quelt_manager_kob_refcount(kept), 1u);
  const char* text = nullptr;
  EXPECT_EQ(quelt_manager_kob_value_get(kept, "quelt_val_display", 1, &text), 0u);
  EXPECT_STREQ(text, "Kept");
  EXPECT_EQ(quelt_manager_kob_release(kept), 0u);
  EXPECT_EQ(quelt_manager_module_live_count(kModuleId), 0u);
  EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
}

struct ValueSetCase {
  const char* label;
  uint32_t ordinal;
  quelt_error_t result;
  // Unused places stay null and end the list when the test counts the titles.
  const char* expected[4];  // titles afterwards, in order
};

class KobValueSetTest : public KobTest, public ::testing::WithParamInterface<ValueSetCase> {};

// The album starts with titles "Blue", "Bleu" and one genre between them.
TEST_P(KobValueSetTest, SetsByOrdinal) {
  const ValueSetCase& c = GetParam();
  quelt_kob_handle album = make_album();
  // Ordinals refer to the values under this key alone, so the genre stored between the two titles
  // does not shift them.
  EXPECT_EQ(builder_->kob_builder_value_set(album, c.ordinal, "quelt_val_title", "New"), c.result);
  uint32_t count = 0;
  ASSERT_EQ(kob_->kob_value_count(album, "quelt_val_title", &count), 0u);
  uint32_t expected_count = 0;
  while (expected_count < 4 && c.expected[expected_count]) ++expected_count;
  ASSERT_EQ(count, expected_count);
  for (uint32_t i = 0; i < count; ++i) {
    const char* text = nullptr;
    ASSERT_EQ(kob_->kob_value_get(album, "quelt_val_title", i + 1, &text), 0u);
    EXPECT_STREQ(text, c.expected[i]);
  }
  const char* genre = nullptr;
  // Setting titles, even replacing them all, must leave the genre in place.
  EXPECT_EQ(kob_->kob_value_get(album, "quelt_val_genre", 1, &genre), 0u);
  quelt_manager_kob_release(album);
}

// With two titles, 1 and 2 replace in place, 3 is one past the end and appends, and 4 would leave
// a gap and is refused without changing anything. Ordinal 0 drops both titles and leaves just the
// new one.
INSTANTIATE_TEST_SUITE_P(
    Ordinals, KobValueSetTest,
    ::testing::Values(ValueSetCase{"zero_replaces_all", 0, 0, {"New"}},
                      ValueSetCase{"first", 1, 0, {"New", "Bleu"}},
                      ValueSetCase{"second", 2, 0, {"Blue", "New"}},
                      ValueSetCase{"append", 3, 0, {"Blue", "Bleu", "New"}},
                      ValueSetCase{"beyond", 4, kNotFound, {"Blue", "Bleu"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(KobTest, BuilderZeroOrdinalOnMissingKeyAppends) {
  quelt_kob_handle kob = nullptr;
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_response_match", 0, &kob), 0u);
  // With nothing to replace, ordinal 0 adds the value as the first one.
  EXPECT_EQ(builder_->kob_builder_value_set(kob, 0, "quelt_val_response_type", "quelt_ctx_response_match"), 0u);
  const char* text = nullptr;
  EXPECT_EQ(kob_->kob_value_get(kob, "quelt_val_response_type", 1, &text), 0u);
  EXPECT_STREQ(text, "quelt_ctx_response_match");
  quelt_manager_kob_release(kob);
}

TEST_F(KobTest, BuilderRemovesAndAddsChildren) {
  quelt_kob_handle album = make_album();
  quelt_kob_handle first = nullptr;
  // The get adds a reference of its own, which keeps the track alive when the album lets go of it.
  ASSERT_EQ(kob_->kob_child_get(album, "quelt_ctx_track!", 1, 0, &first), 0u);
  EXPECT_EQ(builder_->kob_builder_child_remove(album, "quelt_ctx_track!", 1), 0u);
  EXPECT_EQ(quelt_manager_kob_refcount(first), 1u) << "the parent's reference went";
  // The second track moved up to ordinal 1, so 2 no longer exists under this key.
  EXPECT_EQ(builder_->kob_builder_child_remove(album, "quelt_ctx_track!", 2), kNotFound);
  uint32_t count = 0;
  EXPECT_EQ(kob_->kob_child_count(album, "quelt_ctx_track!", &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(builder_->kob_builder_child_add(album, 0x30, "quelt_ctx_track!", first), 0u);
  // Adding takes a new reference and does not use up the caller's.
  EXPECT_EQ(quelt_manager_kob_refcount(first), 2u);
  quelt_kob_handle again = nullptr;
  ASSERT_EQ(kob_->kob_child_get(album, "quelt_ctx_track!", 2, 0, &again), 0u);
  EXPECT_EQ(again, first) << "appended at the end";
  // The get returned the same object with one more reference, so it needs a release beside the one
  // for first.
  quelt_manager_kob_release(again);
  quelt_manager_kob_release(first);
  quelt_manager_kob_release(album);
}

TEST_F(KobTest, ProviderKobPassesCallsToFilledSlots) {
  quelt_user_handle user = nullptr;
  ASSERT_EQ(quelt_manager_user_create(&user), 0u);
  quelt_kob_handle response = nullptr;
  ASSERT_EQ(kob_->kob_create(module_, new_node(0), &kNodeTable, user, QUELT_LOCALE_GROUP_MUSIC, 0x7, &response), 0u);
  // The kob holds its own reference to the user it was created with, next to the caller's.
  EXPECT_EQ(quelt_manager_user_refcount(user), 2u);
  EXPECT_EQ(quelt_manager_module_live_count(kModuleId), 1u);
  // A live kob counts as use of its module, whose code still has to serve the callbacks.
  EXPECT_EQ(mgr_->module_in_use(module_), QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_RESOURCE_BUSY));

  const char* context = nullptr;
  EXPECT_EQ(quelt_manager_kob_type_get(response, &context), 0u);
  EXPECT_STREQ(context, "quelt_ctx_response_album");
  uint32_t count = 0;
  EXPECT_EQ(kob_->kob_value_count(response, "quelt_val_decision", &count), kUnsupported) << "empty slot";
  EXPECT_EQ(kob_->kob_child_count(response, "quelt_ctx_track!", &count), 0x9081000Bu) << "passed on";
  const char* text = nullptr;
  EXPECT_EQ(kob_->kob_value_get(response, "quelt_val_decision", 2, &text), 0x10810003u);
  EXPECT_EQ(kob_->kob_value_get(response, "quelt_val_decision", 1, &text), 0u);
  EXPECT_STREQ(text, "1");
  EXPECT_EQ(kob_->kob_param_set(response, 42), 0u);
  uint64_t param = 0;
  // The value set above cannot be read back through the kob, because the table leaves the
  // param_get slot empty.
  EXPECT_EQ(kob_->kob_param_get(response, &param), kUnsupported);

  quelt_kob_handle child = nullptr;
  ASSERT_EQ(kob_->kob_child_get(response, "quelt_ctx_album!", 2, 0, &child), 0u);
  EXPECT_EQ(quelt_manager_kob_type_get(child, &context), 0u);
  EXPECT_STREQ(context, "quelt_ctx_album");
  uint64_t flags = 0;
  EXPECT_EQ(kob_->kob_flags_get(child, &flags), 0u);
  EXPECT_EQ(flags, 0x7u) << "a child keeps the parent's flags";
  EXPECT_EQ(quelt_manager_module_live_count(kModuleId), 2u);
  // The child takes a user reference of its own and also counts for the module, so it does not
  // depend on its parent for either.
  EXPECT_EQ(quelt_manager_user_refcount(user), 3u);
  quelt_kob_handle none = nullptr;
  EXPECT_EQ(kob_->kob_child_get(response, "quelt_ctx_album!", 3, 0, &none), 0x10810003u);
  // The builder changes native storage; a provider kob has none, so editing it is unsupported.
  EXPECT_EQ(builder_->kob_builder_value_set(response, 0, "k", "v"), kUnsupported);
  EXPECT_EQ(builder_->kob_builder_child_remove(response, "quelt_ctx_album!", 1), kUnsupported);

  // The response's data is freed at once even though a child is still held.
  EXPECT_EQ(kob_->kob_release(response), 0u);
  EXPECT_EQ(g_live_nodes, 1) << "the child lives on";
  EXPECT_EQ(kob_->kob_release(child), 0u);
  EXPECT_EQ(g_live_nodes, 0);
  EXPECT_EQ(quelt_manager_module_live_count(kModuleId), 0u);
  EXPECT_EQ(mgr_->module_in_use(module_), 0u);
  EXPECT_EQ(quelt_manager_user_refcount(user), 1u);
  quelt_manager_user_release(user);
}

TEST_F(KobTest, CreateRefusesBadArgumentsAndKeepsData) {
  // Lives on the stack, so a failing kob_create must not run the release callback on it: the
  // callback would delete memory that did not come from new.
  Node node = {0, 0};
  quelt_kob_handle kob = nullptr;
  EXPECT_EQ(kob_->kob_create(module_, &node, nullptr, nullptr, nullptr, 0, &kob), kInvalidArg);
  EXPECT_EQ(kob_->kob_create(nullptr, &node, &kNodeTable, nullptr, nullptr, 0, &kob), kInvalidArg);
  // An address the host has not registered, passed once as a user and once as a kob. Both must be
  // refused as invalid handles.
  int bogus = 0;
  EXPECT_EQ(kob_->kob_create(module_, &node, &kNodeTable, reinterpret_cast<quelt_user_handle>(&bogus), nullptr, 0, &kob),
            QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_HANDLE));
  EXPECT_EQ(kob, nullptr);
  EXPECT_EQ(quelt_manager_module_live_count(kModuleId), 0u);
  EXPECT_EQ(quelt_manager_kob_value_add(reinterpret_cast<quelt_kob_handle>(&bogus), "k", "v"),
            QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_HANDLE));
}

// Building a small tree and reading a provider child, with each allocation
// failing in turn: NO_MEMORY, untouched out-parameters, nothing leaked.
TEST_F(KobTest, EveryAllocationFailureIsReportedAndLeaksNothing) {
  // Round n makes the nth allocation fail. There is no upper limit: the loop ends in the first
  // round that needs fewer than n allocations.
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    quelt_kob_handle album = nullptr;
    quelt_kob_handle track = nullptr;
    quelt_kob_handle response = nullptr;
    quelt_kob_handle child = nullptr;
    // Made anew each round, since the previous one was freed either by the kob or by the cleanup.
    Node* node = new_node(0);
    bool node_owned = false;
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = quelt_manager_kob_native_create("quelt_ctx_album", 0, &album);
    // Each step runs only if the ones before succeeded, so rc keeps the first error and later
    // handles stay null.
    if (rc == 0) rc = quelt_manager_kob_native_create("quelt_ctx_track", 0, &track);
    if (rc == 0) rc = quelt_manager_kob_value_add(album, "quelt_val_title", "Blue");
    if (rc == 0) rc = quelt_manager_kob_child_add(album, "quelt_ctx_track!", track);
    // A third child and a long text outgrow the storage inside the kob.
    if (rc == 0) rc = quelt_manager_kob_child_add(album, "quelt_ctx_track!number", track);
    if (rc == 0) rc = quelt_manager_kob_child_add(album, "quelt_ctx_track!matching", track);
    if (rc == 0) rc = quelt_manager_kob_value_add(album, "quelt_val_notes", std::string(600, 'n').c_str());
    if (rc == 0) rc = builder_->kob_builder_value_set(album, 0, "quelt_val_title", "Red");
    if (rc == 0) {
      rc = kob_->kob_create(module_, node, &kNodeTable, nullptr, "quelt_locale_music", 0, &response);
      // Ownership of the node passes to the kob just on success. After any earlier failure the
      // test still owns it and frees it below.
      node_owned = rc == 0;
    }
    if (rc == 0) rc = kob_->kob_child_get(response, "quelt_ctx_album!", 1, 0, &child);
    bool hit = quelt_manager_mem_fail_hit() != 0;
    quelt_manager_mem_fail_nth(0);
    if (!node_owned) node_release(node);
    // Handles that were not created are null, and releasing null does nothing, so one cleanup
    // serves every point of failure.
    quelt_manager_kob_release(child);
    quelt_manager_kob_release(response);
    quelt_manager_kob_release(track);
    quelt_manager_kob_release(album);
    EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
    EXPECT_EQ(g_live_nodes, 0);
    if (!hit) {
      EXPECT_EQ(rc, 0u);
      // Guards against a sweep that ends too early: at least eight rounds must have met a failure
      // before the first clean one.
      EXPECT_GT(n, 8u);
      break;
    }
    EXPECT_EQ(rc, kNoMemory);
    // The child is fetched by the last step, so whichever allocation failed, its handle must still
    // be null.
    EXPECT_EQ(child, nullptr);
  }
}

}  // namespace
