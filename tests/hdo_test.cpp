// corx_hdo: nodes, values and their flags, counts and positional reads,
// removal and detaching, copies, tree lifetime through inner handles, and
// the codes of the public operations.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corx_hdo.h"
#include "corx_package.h"
#include "corx_stringmap.h"
#include "quelt_manager_test.h"

namespace {

// The code for absence: an index past the last match, a top node asked for its parent, an
// attribute that is not set, a removal that matches nothing.
constexpr quelt_error_t kNotFound = 0x10110003u;

class HdoTest : public ::testing::Test {
 protected:
  // The live count is taken before the start, so whatever the start allocates must also be given
  // back by the stop.
  void SetUp() override {
    live_ = quelt_manager_mem_live_count();
    ASSERT_EQ(corx_hdo_start(), 0u);
  }
  // The count is compared only after the stop. A test that leaves a handle unreleased fails here
  // even when its own checks passed.
  void TearDown() override {
    quelt_manager_mem_fail_nth(0);
    EXPECT_EQ(corx_hdo_stop(), 0u);
    EXPECT_EQ(quelt_manager_mem_live_count(), live_) << "counted allocations leaked";
  }
  // The caller owns the one handle and must release it. EXPECT is used because ASSERT cannot
  // return from a function with a result.
  corx_hdo_node* node() {
    corx_hdo_node* n = nullptr;
    EXPECT_EQ(corx_hdo_node_create(&n), 0u);
    return n;
  }
  // Adds a new child and gives up the handle on it: the tree holds it.
  corx_hdo_node* child(corx_hdo_node* parent, const char* name, uint32_t flags = 0) {
    corx_hdo_node* c = node();
    EXPECT_EQ(corx_hdo_child_add(parent, name, c, flags), 0u);
    // Released only after the add, when the parent holds the node too. The pointer returned is
    // therefore borrowed: a test that wants it to outlive the parent's handle must addref it
    // first.
    EXPECT_EQ(corx_hdo_node_release(c), 0u);
    return c;
  }
  // Both failure cases come back as marker strings, so callers can compare in one line. The value
  // is not released, as value_get hands out a borrowed pointer.
  std::string text(corx_hdo_node* n, const char* name, uint32_t index) {
    corx_hdo_value* v = nullptr;
    if (corx_hdo_value_get(n, name, index, &v) != 0) return "<none>";
    const char* t = nullptr;
    corx_hdo_value_text(v, &t);
    return t ? t : "<null>";
  }
  uint64_t live_ = 0;
};

TEST_F(HdoTest, CountsByNameAndOverAll) {
  corx_hdo_node* top = node();
  child(top, "A");
  child(top, "a");
  child(top, "B");
  // Starts at 99 so that a call which returns 0 without writing the count is noticed.
  uint32_t count = 99;
  EXPECT_EQ(corx_hdo_child_count(top, "", &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(corx_hdo_child_count(top, nullptr, &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(corx_hdo_child_count(top, "a", &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(corx_hdo_child_count(top, "none", &count), 0u);
  EXPECT_EQ(count, 0u);
  corx_hdo_node* c = nullptr;
  // The index counts matches of the given name, without regard to case. "A" matches two children,
  // so index 2 is past the end, while the empty name matches all three and index 2 gives "B".
  EXPECT_EQ(corx_hdo_child_get(top, "A", 2, &c), kNotFound);
  EXPECT_EQ(corx_hdo_child_get(top, "", 2, &c), 0u);
  corx_hdo_node* parent = nullptr;
  EXPECT_EQ(corx_hdo_node_parent(c, &parent), 0u);
  EXPECT_EQ(parent, top);
  EXPECT_EQ(corx_hdo_node_parent(top, &parent), kNotFound);
  EXPECT_EQ(corx_hdo_release(top), 0u);
}

// One case for ValueFlags: "v" = "1" is added with first_flags, then "V" = "2" with second_flags,
// on a node that carries node_flags.
struct FlagRow {
  const char* name;
  uint32_t node_flags;
  uint32_t first_flags;
  uint32_t second_flags;
  quelt_error_t second_code;
  uint32_t count_all;    // visible values
  uint32_t count_named;  // values named "v"
  const char* first;     // text of value 0 by position
};

// Hidden values drop out of the count over all names and out of reads by position, but not out of
// the count by name. In "hidden first" that gives 1 visible, 2 named, and "2" at position 0.
// Replacing also removes a hidden value, so the last row has 1 named.
const FlagRow kFlags[] = {
    {"plain", 0, 0, 0, 0, 2, 2, "1"},
    {"replace", 0, 0, CORX_HDO_REPLACE, 0, 1, 1, "2"},
    {"replace on node", CORX_HDO_REPLACE, 0, 0, 0, 1, 1, "2"},
    {"unique", 0, 0, CORX_HDO_UNIQUE, 0x10110527u, 1, 1, "1"},
    {"unique on node", CORX_HDO_UNIQUE, 0, 0, 0x10110527u, 1, 1, "1"},
    {"hidden first", 0, CORX_HDO_HIDDEN, 0, 0, 1, 2, "2"},
    {"hidden replaced", 0, CORX_HDO_HIDDEN, CORX_HDO_REPLACE, 0, 1, 1, "2"},
};

TEST_F(HdoTest, ValueFlags) {
  for (const FlagRow& row : kFlags) {
    corx_hdo_node* n = node();
    ASSERT_EQ(corx_hdo_node_flags_set(n, row.node_flags), 0u);
    ASSERT_EQ(corx_hdo_value_create_text(n, "v", "1", row.first_flags, nullptr), 0u);
    // The upper-case name makes the replace and unique rows depend on matching without case.
    EXPECT_EQ(corx_hdo_value_create_text(n, "V", "2", row.second_flags, nullptr), row.second_code)
        << row.name;
    uint32_t count = 0;
    EXPECT_EQ(corx_hdo_value_count(n, "", &count), 0u);
    EXPECT_EQ(count, row.count_all) << row.name;
    EXPECT_EQ(corx_hdo_value_count(n, "v", &count), 0u);
    EXPECT_EQ(count, row.count_named) << row.name;
    EXPECT_EQ(text(n, "", 0), row.first) << row.name;
    corx_hdo_release(n);
  }
}

TEST_F(HdoTest, ReadOnlyAndValueSharing) {
  corx_hdo_node* a = node();
  corx_hdo_value* v = nullptr;
  ASSERT_EQ(corx_hdo_value_create_text(a, "k", "text", 0, &v), 0u);
  corx_hdo_node* b = node();
  // The add takes a reference for b besides the one a holds, so releasing a leaves b as the only
  // owner.
  ASSERT_EQ(corx_hdo_value_add(b, v, 0), 0u);
  corx_hdo_release(a);
  EXPECT_EQ(text(b, "K", 0), "text");  // the value lives on in b
  // Set only once the value is in place, because the flag refuses further adds while reads go on
  // working.
  ASSERT_EQ(corx_hdo_node_flags_set(b, CORX_HDO_READ_ONLY), 0u);
  EXPECT_EQ(corx_hdo_value_create_text(b, "x", "y", 0, nullptr), 0x90110005u);
  EXPECT_EQ(corx_hdo_value_add(b, v, 0), 0x90110005u);
  EXPECT_EQ(text(b, "k", 0), "text");  // the refused add kept the caller's reference
  EXPECT_EQ(text(b, "k", 1), "<none>");
  corx_hdo_release(b);
}

TEST_F(HdoTest, Attributes) {
  corx_hdo_node* n = node();
  const char* t = nullptr;
  EXPECT_EQ(corx_hdo_attribute_get(n, "a", &t), kNotFound);
  corx_stringmap* map = nullptr;
  ASSERT_EQ(corx_stringmap_create(&map, 0), 0u);
  ASSERT_EQ(corx_stringmap_value_add(map, "a", "1"), 0u);
  // The node takes over the map: the test never releases it, and the leak check passes only if the
  // node's release frees it.
  ASSERT_EQ(corx_hdo_node_attributes_set(n, map), 0u);
  EXPECT_EQ(corx_hdo_attribute_get(n, "A", &t), 0u);
  EXPECT_STREQ(t, "1");
  EXPECT_EQ(corx_hdo_attribute_get(n, "b", &t), kNotFound);
  corx_hdo_value* v = nullptr;
  ASSERT_EQ(corx_hdo_value_create_text(n, "v", "x", 0, &v), 0u);
  // The value has no attributes of its own, and the lookup does not fall back to the node, which
  // does have "a".
  EXPECT_EQ(corx_hdo_value_attribute_get(v, "a", &t), kNotFound);
  corx_hdo_release(n);
}

// An inner handle keeps the whole tree alive; the last handle destroys it.
TEST_F(HdoTest, InnerHandleKeepsTreeAlive) {
  const uint64_t before = quelt_manager_mem_live_count();
  corx_hdo_node* top = node();
  corx_hdo_node* inner = child(child(top, "A"), "B");
  ASSERT_EQ(corx_hdo_value_create_text(inner, "v", "x", 0, nullptr), 0u);
  ASSERT_EQ(corx_hdo_node_addref(inner), 0u);
  // Taken after the addref, so an equal count later shows that releasing top freed nothing,
  // neither the outer nodes nor the value.
  const uint64_t built = quelt_manager_mem_live_count();
  EXPECT_EQ(corx_hdo_release(top), 0u);
  EXPECT_EQ(quelt_manager_mem_live_count(), built);
  EXPECT_EQ(text(inner, "v", 0), "x");
  corx_hdo_node* parent = nullptr;
  ASSERT_EQ(corx_hdo_node_parent(inner, &parent), 0u);
  EXPECT_EQ(corx_hdo_release(inner), 0u);
  EXPECT_EQ(quelt_manager_mem_live_count(), before);
}

TEST_F(HdoTest, TreeFromXmlDiesWithInnerHandle) {
  const uint64_t before = quelt_manager_mem_live_count();
  corx_hdo_node* top = nullptr;
  ASSERT_EQ(corx_hdo_create_from_xml("<A><B><C><D>x</D></C></B></A>", &top, nullptr), 0u);
  corx_hdo_node* b = nullptr;
  corx_hdo_node* c = nullptr;
  ASSERT_EQ(corx_hdo_child_get(top, "B", 0, &b), 0u);
  ASSERT_EQ(corx_hdo_child_get(b, "C", 0, &c), 0u);
  ASSERT_EQ(corx_hdo_node_addref(c), 0u);
  corx_hdo_release(top);
  EXPECT_GT(quelt_manager_mem_live_count(), before);
  // The element D holds only text and is read as a value of C, whereas B and C, which hold
  // elements, are fetched as child nodes.
  EXPECT_EQ(text(c, "D", 0), "x");
  corx_hdo_release(c);
  EXPECT_EQ(quelt_manager_mem_live_count(), before);
}

TEST_F(HdoTest, AddingANodeWithAParentAddsADeepCopy) {
  corx_hdo_node* one = node();
  corx_hdo_node* a = child(one, "A");
  ASSERT_EQ(corx_hdo_value_create_text(a, "v", "x", 0, nullptr), 0u);
  child(a, "Inner");
  corx_hdo_node* two = node();
  // The node a already has a parent, so the add builds a copy and leaves a under one. A node
  // without a parent is added itself, as child() relies on.
  ASSERT_EQ(corx_hdo_child_add(two, "Copy", a, 0), 0u);
  corx_hdo_node* copy = nullptr;
  ASSERT_EQ(corx_hdo_child_get(two, "Copy", 0, &copy), 0u);
  EXPECT_NE(copy, a);
  EXPECT_EQ(text(copy, "v", 0), "x");
  uint32_t count = 0;
  EXPECT_EQ(corx_hdo_child_count(copy, "Inner", &count), 0u);
  EXPECT_EQ(count, 1u);
  corx_hdo_node* parent = nullptr;
  ASSERT_EQ(corx_hdo_node_parent(a, &parent), 0u);
  EXPECT_EQ(parent, one);
  corx_hdo_release(one);
  EXPECT_EQ(text(copy, "v", 0), "x");  // shared value outlives the first tree
  corx_hdo_release(two);
}

TEST_F(HdoTest, RemoveDetachesAndReplaceSwaps) {
  corx_hdo_node* top = node();
  corx_hdo_node* a = child(top, "A");
  child(a, "Deep");
  child(top, "A", CORX_HDO_HIDDEN);
  uint32_t count = 0;
  EXPECT_EQ(corx_hdo_child_count(top, "", &count), 0u);
  EXPECT_EQ(count, 1u);
  corx_hdo_node* taken = nullptr;
  // The removed node comes back with a handle that the caller owns, which is why taken is released
  // at the end of the test.
  ASSERT_EQ(corx_hdo_child_remove(top, "a", 0, &taken), 0u);
  EXPECT_EQ(taken, a);
  corx_hdo_node* parent = nullptr;
  EXPECT_EQ(corx_hdo_node_parent(taken, &parent), kNotFound);
  corx_hdo_release(top);  // the detached subtree lives on
  EXPECT_EQ(corx_hdo_child_count(taken, "Deep", &count), 0u);
  EXPECT_EQ(count, 1u);
  corx_hdo_node* other = node();
  child(other, "X");
  // Being detached, taken has no parent and goes in itself rather than as a copy. It pushes out
  // the old "X", and the caller's handle stays valid beside the one other now holds.
  ASSERT_EQ(corx_hdo_child_add(other, "x", taken, CORX_HDO_REPLACE), 0u);
  EXPECT_EQ(corx_hdo_child_count(other, "X", &count), 0u);
  EXPECT_EQ(count, 1u);
  corx_hdo_node* now = nullptr;
  ASSERT_EQ(corx_hdo_child_get(other, "X", 0, &now), 0u);
  EXPECT_EQ(now, taken);
  EXPECT_EQ(corx_hdo_child_remove(other, "none", 0, nullptr), kNotFound);
  EXPECT_EQ(corx_hdo_child_remove(other, "x", 0, nullptr), 0u);  // released with the caller's handle left
  corx_hdo_release(taken);
  corx_hdo_release(other);
}

TEST_F(HdoTest, ShallowCopySharesValuesOnly) {
  corx_hdo_node* n = node();
  ASSERT_EQ(corx_hdo_value_create_text(n, "v", "1", 0, nullptr), 0u);
  ASSERT_EQ(corx_hdo_value_create_text(n, "h", "2", CORX_HDO_HIDDEN, nullptr), 0u);
  child(n, "C");
  corx_hdo_node* copy = nullptr;
  ASSERT_EQ(corx_hdo_node_copy(n, &copy, 0), 0u);
  uint32_t count = 0;
  // The count over all names skips hidden values, so the 1 is "v" alone, whether or not "h" was
  // carried over.
  EXPECT_EQ(corx_hdo_value_count(copy, "", &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(corx_hdo_child_count(copy, "", &count), 0u);
  EXPECT_EQ(count, 0u);
  corx_hdo_release(n);
  corx_hdo_release(copy);
}

TEST_F(HdoTest, ArgumentsAndTags) {
  EXPECT_EQ(corx_hdo_release(nullptr), 0u);
  // A 128-byte block with only its first word set is passed as a node. The release has to refuse
  // it by its contents instead of freeing stack memory.
  uint32_t fake[32] = {0xDEADBEEFu};
  EXPECT_EQ(corx_hdo_release(reinterpret_cast<corx_hdo_node*>(fake)), 0x90110321u);
  corx_hdo_node* n = node();
  EXPECT_EQ(corx_hdo_child_add(n, "self", n, 0), 0x90110001u);
  corx_hdo_node* c = child(n, "C");
  // Here n is the parent of c, so adding it below c would close a loop, and a tree kept alive by
  // its inner handles could never die.
  EXPECT_EQ(corx_hdo_child_add(c, "cycle", n, 0), 0x90110001u);
  EXPECT_EQ(corx_hdo_child_add(nullptr, "x", c, 0), 0x90110001u);
  EXPECT_EQ(corx_hdo_node_create(nullptr), 0x90110001u);
  EXPECT_EQ(corx_hdo_value_create_text(n, nullptr, "x", 0, nullptr), 0x90110001u);
  corx_hdo_value* v = nullptr;
  EXPECT_EQ(corx_hdo_value_get(n, "", 0, &v), kNotFound);
  corx_hdo_release(n);
}

// Handles on different nodes of one tree taken and dropped on several
// threads keep the shared counter right: the tree dies exactly at the end.
TEST_F(HdoTest, HandlesAcrossThreads) {
  const uint64_t before = quelt_manager_mem_live_count();
  corx_hdo_node* top = nullptr;
  ASSERT_EQ(corx_hdo_create_from_xml("<A><B><X>1</X></B><C><Y>2</Y></C><D><Z>3</Z></D></A>", &top, nullptr), 0u);
  std::vector<corx_hdo_node*> inner;
  for (const char* name : {"B", "C", "D"}) {
    corx_hdo_node* n = nullptr;
    ASSERT_EQ(corx_hdo_child_get(top, name, 0, &n), 0u);
    // Each handle is taken before its thread starts, so the thread owns one from its first step
    // and drops it after its loop.
    ASSERT_EQ(corx_hdo_node_addref(n), 0u);
    inner.push_back(n);
  }
  std::vector<std::thread> threads;
  for (corx_hdo_node* n : inner) {
    threads.emplace_back([n] {
      // Each pass is balanced, so 2000 passes leave the counter unchanged. The three threads
      // together give back just the three handles taken above.
      for (int i = 0; i < 2000; ++i) {
        corx_hdo_node_addref(n);
        corx_hdo_node_release(n);
      }
      corx_hdo_node_release(n);
    });
  }
  for (auto& t : threads) t.join();
  const char* text = nullptr;
  // After the join only top's handle is left, and the tree must still be readable: the path goes
  // to child D and then to its value Z.
  EXPECT_EQ(corx_hdo_gpath_get_string(top, "D/$Z", nullptr, 0, &text), 0u);
  EXPECT_STREQ(text, "3");
  corx_hdo_release(top);
  EXPECT_EQ(quelt_manager_mem_live_count(), before);
}

// Does not use the fixture, so nothing has started the library. It also relies on every earlier
// fixture test having stopped it again.
TEST(HdoPackageTest, NotInitedWhileStopped) {
  corx_hdo_node* n = nullptr;
  EXPECT_EQ(corx_hdo_node_create(&n), 0x90110007u);
  EXPECT_EQ(n, nullptr);
}

}  // namespace
