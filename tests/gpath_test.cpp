// corx_hdo_gpath_get_string: name, value, attribute, variable and literal
// steps, negation, index expressions, predicates with '*' and '!', logic
// steps, ordinals in document order and the failure codes.
#include <string>

#include <gtest/gtest.h>

#include "corx_hdo.h"
#include "corx_package.h"
#include "quelt_manager_test.h"

namespace {

// Evaluates path expressions against a small parsed tree and checks the result code together with
// the text handed out. A table of path, match index and expected outcome drives a parameterized
// test, whose fixture builds the tree and a separate node of variables for '%' steps. Separate
// tests cover bad arguments, a foreign handle and allocation failures. Failing rows also check
// that the caller's text pointer stays as it was, and live block counts are compared for leaks.
constexpr quelt_error_t kNotFound = 0x10110003u;
// Differs from kNotFound in the top bit alone, and comparing whole codes keeps the two apart: a
// literal TRACK(0) gives kNotFound, while TRACK($Z), whose index reads 0 from the tree, gives this
// one.
constexpr quelt_error_t kNotFoundError = 0x90110003u;
constexpr quelt_error_t kPathSyntax = 0x90110366u;

// The second track has no ARTIST and the third has two, so match numbers and track numbers drift
// apart. N and Z serve as index values read from the tree.
const char* kDocument =
    "<FP>"
    "<ALGORITHM><NAME>Philips</NAME><VERSION>1</VERSION></ALGORITHM>"
    "<TRACK id=\"t1\"><TITLE lang=\"en\">One</TITLE><ARTIST>X</ARTIST></TRACK>"
    "<TRACK id=\"t2\"><TITLE>Two</TITLE></TRACK>"
    "<TRACK id=\"t3\"><TITLE>Three</TITLE><ARTIST>Y</ARTIST><ARTIST>Z</ARTIST></TRACK>"
    "<EMPTY/>"
    "<N>3</N><Z>0</Z>"
    "</FP>";

struct PathRow {
  const char* path;
  // Zero-based ordinal among the matches in the whole tree, unlike the one-based number in
  // parentheses inside a path.
  uint32_t index;
  quelt_error_t code;
  const char* text;  // expected on success
};

// TRACK/ARTIST with index 1 gives Y: the first track supplies X, the second has none, so the count
// runs on into the third. TRACK(2)/TITLE with index 1 finds nothing, because the parentheses
// already narrow the step to one track. In predicates, values compare without regard to case
// ('philips' matches Philips), '!' matches when the item is absent, and '*' matches whether it is
// present or absent. After '&' another predicate must follow, so '&x' is a syntax error.
const PathRow kPaths[] = {
    {"ALGORITHM/$NAME", 0, 0, "Philips"},
    {"ALGORITHM/$VERSION", 0, 0, "1"},
    {"ALGORITHM/$NAME", 1, kNotFound, nullptr},
    {"ALGORITHM", 0, kNotFound, nullptr},
    {"algorithm/$name", 0, 0, "Philips"},
    {"/ALGORITHM/NAME", 0, 0, "Philips"},
    {"//ALGORITHM/NAME", 0, 0, "Philips"},
    {"ALGORITHM/NAME", 0, 0, "Philips"},
    {"ALGORITHM[$NAME='philips']/$VERSION", 0, 0, "1"},
    {"ALGORITHM[$NAME='Other']/$VERSION", 0, kNotFound, nullptr},
    {"ALGORITHM[$MISSING='!']/$NAME", 0, 0, "Philips"},
    {"ALGORITHM[$NAME='!']/$NAME", 0, kNotFound, nullptr},
    {"ALGORITHM[$NAME='*']/$NAME", 0, 0, "Philips"},
    {"ALGORITHM[$MISSING='*']/$NAME", 0, 0, "Philips"},
    {"ALGORITHM[$NAME]/$VERSION", 0, 0, "1"},
    {"ALGORITHM[$MISSING]/$VERSION", 0, kNotFound, nullptr},
    {"TRACK/TITLE", 0, 0, "One"},
    {"TRACK/TITLE", 1, 0, "Two"},
    {"TRACK/TITLE", 2, 0, "Three"},
    {"TRACK/TITLE", 3, kNotFound, nullptr},
    {"TRACK/ARTIST", 0, 0, "X"},
    {"TRACK/ARTIST", 1, 0, "Y"},
    {"TRACK/ARTIST", 2, 0, "Z"},
    {"TRACK/ARTIST", 3, kNotFound, nullptr},
    {"TRACK(2)/$TITLE", 0, 0, "Two"},
    {"TRACK(3)/ARTIST", 0, 0, "Y"},
    {"TRACK(4)/TITLE", 0, kNotFound, nullptr},
    {"TRACK(0)/TITLE", 0, kNotFound, nullptr},
    {"TRACK($Z)/TITLE", 0, kNotFoundError, nullptr},
    {"TRACK($N)/TITLE", 0, 0, "Three"},
    {"TRACK(/N)/TITLE", 0, 0, "Three"},
    {"TRACK(2)/TITLE", 1, kNotFound, nullptr},
    {"TRACK/@id", 0, 0, "t1"},
    {"TRACK/@id", 2, 0, "t3"},
    {"TRACK[@id='t2']/TITLE", 0, 0, "Two"},
    {"TRACK[@id=\"T3\"]/ARTIST", 1, 0, "Z"},
    {"TRACK[ARTIST='y']/@id", 0, 0, "t3"},
    {"TRACK[ARTIST='!']/@id", 0, 0, "t2"},
    {"TRACK[ARTIST]/TITLE", 1, 0, "Three"},
    {"TRACK/TITLE/@lang", 0, 0, "en"},
    {"TRACK/TITLE/@lang", 1, kNotFound, nullptr},
    {"TRACK[!ARTIST]/TITLE", 0, 0, "Two"},
    {"!MISSING/ALGORITHM/NAME", 0, 0, "Philips"},
    {"!ALGORITHM/ALGORITHM/NAME", 0, kNotFound, nullptr},
    {"TRACK[@id='t1']|[@id='t3']/TITLE", 1, 0, "Three"},
    {"TRACK[@id='t1']&[ARTIST='x']/TITLE", 0, 0, "One"},
    {"TRACK[@id='t2']&[ARTIST='x']/TITLE", 0, kNotFound, nullptr},
    {"TRACK[@id='t1']&x", 0, kPathSyntax, nullptr},
    {"EMPTY", 0, kNotFound, nullptr},
    {"MISSING/NAME", 0, kNotFound, nullptr},
    {"$N", 0, 0, "3"},
    {"N", 0, 0, "3"},
    {"%VAR", 0, 0, "from variables"},
    {"%NOPE", 0, kPathSyntax, nullptr},
    {"'lit'", 0, kNotFound, nullptr},
    {"ALGORITHM/$NAME/x", 0, kPathSyntax, nullptr},
    {"ALGORITHM/@x(1)", 0, kPathSyntax, nullptr},
    {"", 0, kPathSyntax, nullptr},
    {"/", 0, kPathSyntax, nullptr},
};

class GpathTest : public ::testing::TestWithParam<PathRow> {
 protected:
  void SetUp() override {
    // Taken before the package starts and compared after it stops, so blocks left behind by start
    // and stop count as leaks too.
    live_ = quelt_manager_mem_live_count();
    ASSERT_EQ(corx_hdo_start(), 0u);
    ASSERT_EQ(corx_hdo_create_from_xml(kDocument, &tree_, nullptr), 0u);
    ASSERT_EQ(corx_hdo_node_create(&variables_), 0u);
    ASSERT_EQ(corx_hdo_value_create_text(variables_, "VAR", "from variables", 0, nullptr), 0u);
  }
  void TearDown() override {
    corx_hdo_release(variables_);
    corx_hdo_release(tree_);
    EXPECT_EQ(corx_hdo_stop(), 0u);
    EXPECT_EQ(quelt_manager_mem_live_count(), live_);
  }
  corx_hdo_node* tree_ = nullptr;
  corx_hdo_node* variables_ = nullptr;
  uint64_t live_ = 0;
};

TEST_P(GpathTest, Evaluates) {
  const PathRow& row = GetParam();
  // A recognisable start value shows whether a failing call wrote to its out-parameter.
  const char* text = "untouched";
  quelt_error_t rc = corx_hdo_gpath_get_string(tree_, row.path, variables_, row.index, &text);
  EXPECT_EQ(rc, row.code) << std::hex << rc;
  if (row.code == 0) {
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, row.text);
  } else {
    EXPECT_STREQ(text, "untouched");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, GpathTest, ::testing::ValuesIn(kPaths));

TEST(GpathArgsTest, ArgumentsAndHandles) {
  ASSERT_EQ(corx_hdo_start(), 0u);
  corx_hdo_node* tree = nullptr;
  ASSERT_EQ(corx_hdo_create_from_xml("<A><B><C>x</C></B><B><C>y</C></B></A>", &tree, nullptr), 0u);
  const char* text = nullptr;
  EXPECT_EQ(corx_hdo_gpath_get_string(nullptr, "B", nullptr, 0, &text), 0x90110001u);
  EXPECT_EQ(corx_hdo_gpath_get_string(tree, nullptr, nullptr, 0, &text), 0x90110001u);
  EXPECT_EQ(corx_hdo_gpath_get_string(tree, "B", nullptr, 0, nullptr), 0x90110001u);
  // Sixteen words of real memory stand behind the bad handle, so looking at its first word stays
  // inside the array. The expected answer differs from the null-argument code.
  uint32_t fake[16] = {0x12345678u};
  EXPECT_EQ(corx_hdo_gpath_get_string(reinterpret_cast<corx_hdo_node*>(fake), "B", nullptr, 0, &text),
            0x90110321u);
  // Two children of one name: the ordinal picks the match.
  EXPECT_EQ(corx_hdo_gpath_get_string(tree, "B/$C", nullptr, 0, &text), 0u);
  EXPECT_STREQ(text, "x");
  EXPECT_EQ(corx_hdo_gpath_get_string(tree, "B/$C", nullptr, 1, &text), 0u);
  EXPECT_STREQ(text, "y");
  // A '%' step without a variables node is malformed.
  EXPECT_EQ(corx_hdo_gpath_get_string(tree, "%V", nullptr, 0, &text), kPathSyntax);
  // A long step goes to the heap.
  std::string long_name(300, 'Q');
  EXPECT_EQ(corx_hdo_gpath_get_string(tree, long_name.c_str(), nullptr, 0, &text), kNotFound);
  corx_hdo_release(tree);
  corx_hdo_stop();
}

// Long steps and predicate sides live on the heap: every failure of those
// allocations answers NO_MEMORY and leaks nothing.
TEST(GpathArgsTest, AllocationFailureSweep) {
  ASSERT_EQ(corx_hdo_start(), 0u);
  const std::string name(150, 'L');
  const std::string xml = "<A><" + name + " k=\"" + std::string(40, 'v') + "\"><V>x</V></" + name + "></A>";
  corx_hdo_node* tree = nullptr;
  ASSERT_EQ(corx_hdo_create_from_xml(xml.c_str(), &tree, nullptr), 0u);
  // The path has a 150-character step name and a 40-character predicate value, matching the
  // element built above, so the run without a failure finds V and its text x.
  const std::string path = name + "[@k='" + std::string(40, 'v') + "']/$V";
  bool done = false;
  for (uint64_t n = 1; !done && n < 100; ++n) {
    const uint64_t live = quelt_manager_mem_live_count();
    const char* text = "untouched";
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = corx_hdo_gpath_get_string(tree, path.c_str(), nullptr, 0, &text);
    const bool hit = quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    if (hit) {
      EXPECT_EQ(rc, 0x90110002u) << n;
      EXPECT_STREQ(text, "untouched");
    } else {
      ASSERT_EQ(rc, 0u);
      EXPECT_STREQ(text, "x");
      done = true;
    }
    // Checked after the successful run as well: the text handed out adds no live block, so the
    // caller has nothing to free.
    EXPECT_EQ(quelt_manager_mem_live_count(), live);
  }
  // The loop also ends when n reaches 100, so this tells a finished sweep from one that ran out.
  EXPECT_TRUE(done);
  corx_hdo_release(tree);
  corx_hdo_stop();
}

}  // namespace
