// corx_hdo_create_from_xml: the trees built from documents (values against
// child nodes, attributes, trimming, references, cut-off documents), the
// failure codes, the root name, allocation-failure sweeps, and records
// built together that outlive their tree or die on several threads.
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corx_hdo.h"
#include "corx_package.h"
#include "corx_stringmap.h"
#include "hdo_internal.h"
#include "quelt_manager_test.h"

namespace {

// The tests hand XML text to corx_hdo_create_from_xml and judge the result as text: dump walks the
// finished tree, with attributes_of printing the attributes, and the string is compared with a
// table row or with another dump. The fixture starts the package before a test and stops it
// afterwards, comparing the count of live allocations on both sides. Sweeps arm the allocator to
// fail at its nth allocation, for n from 1 upward, until a build gets through untouched. The last
// tests keep parts of a tree past its release and watch the same count to see when the memory
// comes back.
std::string attributes_of(corx_stringmap* map, const char* pairs) {
  std::string out;
  const char* key = nullptr;
  const char* value = nullptr;
  for (uint32_t i = 0; hdo_attribute_enum(map, pairs, i, &key, &value) == 0; ++i) {
    // A null value prints like an empty one, so both read as @k= in the result.
    out += std::string(" @") + key + "=" + (value ? value : "");
  }
  return out;
}

// The tree as text: attributes, then values as name="text" with their
// attributes in parentheses, then children as name{...}, in order.
std::string dump(corx_hdo_node* node) {
  // Nothing here prints the node's own name: a parent writes it in front of the braces, so the
  // root's name does not show up in a dump.
  std::string out = "{";
  out += attributes_of(node->attributes, node->attribute_pairs);
  void* data = nullptr;
  const char* key = nullptr;
  // Either table may be null on a node that holds nothing of that kind, hence the test before each
  // enumeration. The loop ends at the first index that gives a nonzero code.
  for (uint32_t i = 0; node->values && corx_hashtable_value_enum(node->values, i, &key, &data, nullptr) == 0; ++i) {
    auto* v = static_cast<corx_hdo_value*>(data);
    out += std::string(" ") + v->name + "=\"" + static_cast<const char*>(v->data) + "\"";
    // Attributes sit either in a map or in the pairs the builder attached, so both places are
    // asked. Parentheses appear just when one of them is present.
    if (v->attributes || v->attribute_pairs) {
      out += "(" + attributes_of(v->attributes, v->attribute_pairs) + " )";
    }
  }
  // Children come after the values whatever their order in the document:
  // <R><X><A>t</A></X><Y>u</Y></R> prints Y before X.
  for (uint32_t i = 0; node->children && corx_hashtable_value_enum(node->children, i, &key, &data, nullptr) == 0; ++i) {
    out += std::string(" ") + key + dump(static_cast<corx_hdo_node*>(data));
  }
  return out + " }";
}

class HdoXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the package starts, so memory that start takes and stop fails to give back
    // counts as a leak too.
    live_ = quelt_manager_mem_live_count();
    ASSERT_EQ(corx_hdo_start(), 0u);
  }
  void TearDown() override {
    // A fatal assertion can leave a test while the failure is still armed. Disarming first keeps
    // it from striking inside corx_hdo_stop.
    quelt_manager_mem_fail_nth(0);
    EXPECT_EQ(corx_hdo_stop(), 0u);
    EXPECT_EQ(quelt_manager_mem_live_count(), live_) << "counted allocations leaked";
  }
  uint64_t live_ = 0;
};

// One document and the dump expected of it; the name also becomes part of the test's name.
struct TreeRow {
  const char* name;
  const char* xml;
  const char* tree;
};

// The trimming rows fix an uneven rule. Spaces after a line feed go together with that line feed,
// so "x \r\n  " becomes "x \r" with its inner space and carriage return kept; "a\n \n " is cut
// twice and ends as "a"; a trailing tab stays. A document cut off between or inside elements still
// succeeds with what was complete: "<A><B>x</B><C>yy" keeps B and drops C. An attribute repeated
// in another letter case keeps its first name and place but takes the last value, so k="1" ...
// K="2" gives @k=2.
const TreeRow kTrees[] = {
    {"text element with attribute is a value", "<A><B x=\"1\">t</B></A>", "{ B=\"t\"( @x=1 ) }"},
    {"element holding elements is a node", "<A><B><C>t</C></B></A>", "{ B{ C=\"t\" } }"},
    {"empty element is an empty node", "<A><B/></A>", "{ B{ } }"},
    {"empty pair is an empty node", "<A><B></B></A>", "{ B{ } }"},
    {"root text with trailing blanks", "<A>  a &amp; b\n   </A>", "{ A=\"a & b\" }"},
    {"character references", "<A><B>&#x41;&#66;</B></A>", "{ B=\"AB\" }"},
    {"reference without semicolon stays", "<A><B>&#65 x&amp</B></A>", "{ B=\"&#65 x&amp\" }"},
    {"root attributes on the top node", "<A id=\"7\" k=\"&lt;v&gt;\"><B>x</B></A>", "{ @id=7 @k=<v> B=\"x\" }"},
    {"attributes of an empty node", "<A><B k=\"v\"/></A>", "{ B{ @k=v } }"},
    {"attribute set again keeps its first place", "<A><B k=\"1\" x=\"y\" K=\"2\"/></A>",
     "{ B{ @k=2 @x=y } }"},
    {"attribute value ends at a decoded NUL", "<A><B k=\"a&#0;b\" x=\"y\"/></A>",
     "{ B{ @k=a @x=y } }"},
    {"empty attribute value", "<A><B k=\"\">t</B></A>", "{ B=\"t\"( @k= ) }"},
    {"attributes of a node with children", "<A><B k=\"v\"><C>1</C></B></A>", "{ B{ @k=v C=\"1\" } }"},
    {"repeated names keep order", "<A><V>1</V><N/><V>2</V><N><X>y</X></N></A>",
     "{ V=\"1\" V=\"2\" N{ } N{ X=\"y\" } }"},
    {"whitespace-only text gives no value", "<A>\n  <B>  </B>\n</A>", "{ B{ } }"},
    {"trailing tab stays", "<A><B>x\t</B></A>", "{ B=\"x\t\" }"},
    {"space after a line break cuts at the break", "<A><B>x \r\n  </B></A>", "{ B=\"x \r\" }"},
    {"same cut in decoded text", "<A><B>x&amp; \r\n  </B></A>", "{ B=\"x& \r\" }"},
    {"cuts repeat over lines", "<A><B>a\n \n </B></A>", "{ B=\"a\" }"},
    {"text ends at a decoded NUL", "<A><B>a&#0;b</B></A>", "{ B=\"a\" }"},
    {"declaration and comments", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --><A><!-- d --><B>1</B></A>",
     "{ B=\"1\" }"},
    {"cut off after two start tags", "<A><B>", "{ }"},
    {"cut off after a child", "<A><B><C>1</C>", "{ B{ C=\"1\" } }"},
    {"cut off inside text", "<A><B>x</B><C>yy", "{ B=\"x\" }"},
    {"cut off in an attribute", "<A><B k=\"v", "{ }"},
    {"only what the root holds is read", "<A><B>1</B></A><C>2</C>", "{ B=\"1\" }"},
    {"text after an empty element", "<A><B/>x y</A>", "{ B=\"x y\" B{ } }"},
    {"sibling after a text child climbs back", "<R><X><A>t</A></X><Y>u</Y></R>",
     "{ Y=\"u\" X{ A=\"t\" } }"},
    {"deep nesting", "<a><b><c><d><e>z</e></d></c></b></a>", "{ b{ c{ d{ e=\"z\" } } } }"},
    {"fingerprint data",
     "<FINGERPRINT><ALGORITHM><NAME>Philips</NAME><VERSION>1</VERSION></ALGORITHM>"
     "<DATA ENCODING=\"BASE64\">QUJD</DATA></FINGERPRINT>",
     "{ DATA=\"QUJD\"( @ENCODING=BASE64 ) ALGORITHM{ NAME=\"Philips\" VERSION=\"1\" } }"},
};

// Each row runs as a test of its own, with its own package start, stop and leak check.
class HdoXmlTreeTest : public HdoXmlTest, public ::testing::WithParamInterface<TreeRow> {};

TEST_P(HdoXmlTreeTest, BuildsTree) {
  corx_hdo_node* tree = nullptr;
  // The third argument, for the root's name, may be null when the caller does not want it.
  ASSERT_EQ(corx_hdo_create_from_xml(GetParam().xml, &tree, nullptr), 0u);
  EXPECT_EQ(dump(tree), GetParam().tree);
  EXPECT_EQ(corx_hdo_release(tree), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, HdoXmlTreeTest, ::testing::ValuesIn(kTrees),
                         [](const auto& info) {
                           std::string n;
                           // Test names cannot hold blanks or punctuation, so those turn into
                           // underscores; two rows differing in nothing else would clash. The cast
                           // matters because isalnum is undefined for negative char values.
                           for (const char* p = info.param.name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

struct FailRow {
  const char* xml;
  quelt_error_t code;
};

// Blank text and an empty string get different codes. An unclosed comment is an error, unlike the
// cut-off elements in kTrees, which still build. DOCTYPE and CDATA share one code, while a
// single-quoted attribute shares its code with a control character in an end tag.
const FailRow kFailures[] = {
    {"<A></B>", 0x900C0120u},
    {"<A><B>x</C></A>", 0x900C0120u},
    {"<A x='1'/>", 0x900C0121u},
    {"<!DOCTYPE A><A/>", 0x900C000Bu},
    {"x<A/>", 0x900C0120u},
    {"  \n ", 0x900C0120u},
    {"<A><!-- open", 0x900C0122u},
    {"<A><!-x--></A>", 0x900C0120u},
    {"<A><!-- a -- b --></A>", 0x900C0120u},
    {"<A><![CDATA[x]]></A>", 0x900C000Bu},
    {"<A x=\"1\" y></A>", 0x900C0120u},
    {"<A>x</A\x01>", 0x900C0121u},
    {"", 0x900C0001u},
};

TEST_F(HdoXmlTest, FailuresLeaveNothing) {
  // Non-fatal checks let the remaining rows run after a mismatch, and the printed document tells
  // which row failed. Partly built trees would show up in the fixture's leak check.
  for (const FailRow& row : kFailures) {
    corx_hdo_node* tree = nullptr;
    char* root = nullptr;
    EXPECT_EQ(corx_hdo_create_from_xml(row.xml, &tree, &root), row.code) << row.xml;
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(root, nullptr);
  }
}

// The document and the tree pointer are required, and either one being null gives the same code.
// Blanks before the root element are accepted.
TEST_F(HdoXmlTest, ArgumentsAndRootName) {
  corx_hdo_node* tree = nullptr;
  EXPECT_EQ(corx_hdo_create_from_xml(nullptr, &tree, nullptr), 0x90110001u);
  EXPECT_EQ(corx_hdo_create_from_xml("<A/>", nullptr, nullptr), 0x90110001u);
  char* root = nullptr;
  ASSERT_EQ(corx_hdo_create_from_xml(" <Root a=\"1\"/>", &tree, &root), 0u);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root, "Root");
  EXPECT_EQ(dump(tree), "{ @a=1 }");
  // The root name is a separate allocation that belongs to the caller, so releasing the tree does
  // not free it.
  mem_free(root);
  corx_hdo_release(tree);
}

// Attributes the builder attached answer every read: the node and value
// reads, the path step and a deep copy.
TEST_F(HdoXmlTest, AttributesAnswerReads) {
  corx_hdo_node* tree = nullptr;
  // id and Id are one attribute because names match without regard to case. The second setting
  // wins, which is why asking for ID gives 8.
  ASSERT_EQ(corx_hdo_create_from_xml("<A id=\"7\" Id=\"8\"><B k=\"&lt;v&gt;\"><C n=\"1\">t</C></B></A>",
                                     &tree, nullptr),
            0u);
  const char* text = nullptr;
  EXPECT_EQ(corx_hdo_attribute_get(tree, "ID", &text), 0u);
  EXPECT_STREQ(text, "8");
  // A mere prefix of an attribute name must not match: "i" is not "id".
  EXPECT_EQ(corx_hdo_attribute_get(tree, "i", &text), 0x10110003u);
  corx_hdo_node* b = nullptr;
  ASSERT_EQ(corx_hdo_child_get(tree, "B", 0, &b), 0u);
  EXPECT_EQ(corx_hdo_attribute_get(b, "k", &text), 0u);
  EXPECT_STREQ(text, "<v>");
  corx_hdo_value* c = nullptr;
  ASSERT_EQ(corx_hdo_value_get(b, "C", 0, &c), 0u);
  EXPECT_EQ(corx_hdo_value_attribute_get(c, "N", &text), 0u);
  EXPECT_STREQ(text, "1");
  // The attribute k belongs to the enclosing node B, and a lookup on the value C does not climb to
  // it.
  EXPECT_EQ(corx_hdo_value_attribute_get(c, "k", &text), 0x10110003u);
  EXPECT_EQ(corx_hdo_gpath_get_string(tree, "B/@k", nullptr, 0, &text), 0u);
  EXPECT_STREQ(text, "<v>");
  // In a path, $C names a value and @n an attribute of it, while a plain B steps into a child
  // node.
  EXPECT_EQ(corx_hdo_gpath_get_string(tree, "B/$C/@n", nullptr, 0, &text), 0u);
  EXPECT_STREQ(text, "1");
  corx_hdo_node* copy = nullptr;
  ASSERT_EQ(corx_hdo_node_copy(tree, &copy, 1), 0u);
  // The copy has to carry the builder's attributes along, on nodes as well as on values; comparing
  // the two dumps covers both.
  EXPECT_EQ(dump(copy), dump(tree));
  EXPECT_EQ(corx_hdo_release(copy), 0u);
  // A map set later replaces what the builder attached.
  corx_stringmap* map = nullptr;
  ASSERT_EQ(corx_stringmap_create(&map, 0), 0u);
  ASSERT_EQ(corx_stringmap_value_add(map, "z", "9"), 0u);
  // The map is not released here: after a successful set it goes with the node, and the leak check
  // in TearDown relies on that.
  ASSERT_EQ(corx_hdo_node_attributes_set(b, map), 0u);
  EXPECT_EQ(corx_hdo_attribute_get(b, "k", &text), 0x10110003u);
  EXPECT_EQ(dump(b), "{ @z=9 C=\"t\"( @n=1 ) }");
  EXPECT_EQ(corx_hdo_release(tree), 0u);
}

// Nesting deeper than the builder's inline bookkeeping and names, texts and
// attributes longer than its inline buffers; every allocation of the build
// fails in turn as well.
TEST_F(HdoXmlTest, DeepAndLongDocuments) {
  const std::string long_name(150, 'N');
  const std::string long_text(300, 't');
  const std::string long_value(200, 'v');
  std::string xml = "<R>";
  std::string path;
  // Builds 40 nested elements E0 to E39, each with its own number as attribute a. The path ends in
  // a slash, so a value or attribute step can be appended directly; path + "@a" reads E39 and
  // gives 39.
  for (int i = 0; i < 40; ++i) {
    xml += "<E" + std::to_string(i) + " a=\"" + std::to_string(i) + "\">";
    path += "E" + std::to_string(i) + "/";
  }
  xml += "<" + long_name + " k=\"" + long_value + "\">" + long_text + "</" + long_name + ">";
  for (int i = 39; i >= 0; --i) xml += "</E" + std::to_string(i) + ">";
  // A value after the closing tags shows that the builder climbed back through the 40 levels to R
  // before attaching S.
  xml += "<S>s</S></R>";
  bool done = false;
  // Round n lets n-1 allocations succeed and fails the next one. The sweep ends with the first
  // round that reaches no failure; the limit of 1000 keeps it from running on forever.
  for (uint64_t n = 1; !done && n < 1000; ++n) {
    const uint64_t live = quelt_manager_mem_live_count();
    // A marker address that is not null shows whether a failed build wrote to the out-parameter.
    // It is compared but not dereferenced.
    corx_hdo_node* tree = reinterpret_cast<corx_hdo_node*>(0x1);
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = corx_hdo_create_from_xml(xml.c_str(), &tree, nullptr);
    const bool hit = quelt_manager_mem_fail_hit();
    // Disarmed before the checks, so the reads below cannot meet the failure themselves.
    quelt_manager_mem_fail_nth(0);
    if (!hit) {
      ASSERT_EQ(rc, 0u);
      const char* text = nullptr;
      EXPECT_EQ(corx_hdo_gpath_get_string(tree, (path + "$" + long_name).c_str(), nullptr, 0, &text), 0u);
      EXPECT_EQ(std::string(text ? text : ""), long_text);
      EXPECT_EQ(corx_hdo_gpath_get_string(tree, (path + "$" + long_name + "/@k").c_str(), nullptr, 0, &text),
                0u);
      EXPECT_EQ(std::string(text ? text : ""), long_value);
      EXPECT_EQ(corx_hdo_gpath_get_string(tree, (path + "@a").c_str(), nullptr, 0, &text), 0u);
      EXPECT_STREQ(text, "39");
      EXPECT_EQ(corx_hdo_gpath_get_string(tree, "$S", nullptr, 0, &text), 0u);
      EXPECT_STREQ(text, "s");
      corx_hdo_release(tree);
      done = true;
    } else {
      // Just the code part is compared, because the failing allocation may be reported under
      // another package's number.
      EXPECT_EQ(QUELT_CODE(rc), QUELT_CODE_NO_MEMORY) << "allocation " << n << " rc " << std::hex << rc;
      EXPECT_EQ(tree, reinterpret_cast<corx_hdo_node*>(0x1));
    }
    // Comparing after each round ties a leak to the allocation whose failure caused it.
    EXPECT_EQ(quelt_manager_mem_live_count(), live) << "allocation " << n;
  }
  EXPECT_TRUE(done);
}

// Uses no fixture, so corx_hdo_start has not run for this test and the call must be refused before
// it builds anything.
TEST(HdoXmlPackageTest, NotInitedWhileStopped) {
  corx_hdo_node* tree = nullptr;
  EXPECT_EQ(corx_hdo_create_from_xml("<A/>", &tree, nullptr), 0x90110007u);
  EXPECT_EQ(tree, nullptr);
}

// A document whose records fill several chunks: `count` blocks, each with
// a text child holding an attribute, a node child and a numbered value,
// then one text longer than a chunk's share for a record of its own.
std::string many_blocks(int count, size_t long_text) {
  std::string xml = "<R>";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // For i = 7 this adds <B id="7"><V a="7">v7</V><N><X>x7</X></N></B>, so a record read later
    // tells which block it came from.
    xml += "<B id=\"" + n + "\"><V a=\"" + n + "\">v" + n + "</V><N><X>x" + n + "</X></N></B>";
  }
  // With long_text 0 the element L is an empty pair, which builds an empty node and not a value.
  return xml + "<L>" + std::string(long_text, 'l') + "</L></R>";
}

// Fails every allocation of building `xml` in turn: each gives NO_MEMORY,
// leaves the out-parameters alone and leaks nothing; the build that needs no
// failed allocation gives the tree built without failures.
void sweep_build(const std::string& xml, const char* root_name) {
  corx_hdo_node* reference = nullptr;
  // Fatal assertions leave this helper but not the test that called it, which is why the helper
  // returns void.
  ASSERT_EQ(corx_hdo_create_from_xml(xml.c_str(), &reference, nullptr), 0u);
  const std::string expected = dump(reference);
  corx_hdo_release(reference);
  bool done = false;
  for (uint64_t n = 1; !done && n < 1000; ++n) {
    const uint64_t live = quelt_manager_mem_live_count();
    corx_hdo_node* tree = reinterpret_cast<corx_hdo_node*>(0x1);
    // Differs from the tree's marker, so a mix-up of the two out-parameters would show as well.
    char* root = reinterpret_cast<char*>(0x2);
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = corx_hdo_create_from_xml(xml.c_str(), &tree, &root);
    const bool hit = quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    if (!hit) {
      ASSERT_EQ(rc, 0u);
      EXPECT_EQ(dump(tree), expected);
      EXPECT_STREQ(root, root_name);
      mem_free(root);
      corx_hdo_release(tree);
      done = true;
    } else {
      EXPECT_EQ(QUELT_CODE(rc), QUELT_CODE_NO_MEMORY) << "allocation " << n << " rc " << std::hex << rc;
      EXPECT_TRUE(QUELT_IS_ERROR(rc));
      EXPECT_EQ(tree, reinterpret_cast<corx_hdo_node*>(0x1));
      EXPECT_EQ(root, reinterpret_cast<char*>(0x2));
    }
    EXPECT_EQ(quelt_manager_mem_live_count(), live) << "allocation " << n;
  }
  EXPECT_TRUE(done);
}

TEST_F(HdoXmlTest, AllocationFailureSweep) {
  // Small, but it passes through a declaration, attributes with and without a reference, an empty
  // element and text with a character reference.
  sweep_build("<?xml version=\"1.0\"?><FP v=\"2\"><ALGORITHM k=\"a\"><NAME>Philips</NAME>"
              "<VERSION x=\"&amp;\">1</VERSION><E/></ALGORITHM><DATA>QUJD &#x41;</DATA></FP>",
              "FP");
}

TEST_F(HdoXmlTest, AllocationFailureSweepOverManyChunks) {
  sweep_build(many_blocks(60, 40000), "R");
}

// Records built together share blocks, yet whatever outlives the tree
// stays whole: values held by a handle, values shared with a copy, a
// detached subtree, from the first and the last blocks built and the long
// record. Memory comes back only with the last of them.
TEST_F(HdoXmlTest, RecordsOutliveTheirTree) {
  const uint64_t before = quelt_manager_mem_live_count();
  corx_hdo_node* tree = nullptr;
  ASSERT_EQ(corx_hdo_create_from_xml(many_blocks(300, 40000).c_str(), &tree, nullptr), 0u);
  std::vector<corx_hdo_value*> held;
  corx_hdo_node* first = nullptr;
  corx_hdo_node* last = nullptr;
  // Ordinals count from 0 here, so 299 is the last of the 300 blocks.
  ASSERT_EQ(corx_hdo_child_get(tree, "B", 0, &first), 0u);
  ASSERT_EQ(corx_hdo_child_get(tree, "B", 299, &last), 0u);
  for (corx_hdo_node* block : {first, last}) {
    corx_hdo_value* v = nullptr;
    ASSERT_EQ(corx_hdo_value_get(block, "V", 0, &v), 0u);
    // A get lends the value without adding a reference. Without this addref the value would go
    // with the tree.
    ASSERT_EQ(corx_hdo_value_addref(v), 0u);
    held.push_back(v);
  }
  corx_hdo_value* long_value = nullptr;
  ASSERT_EQ(corx_hdo_value_get(tree, "L", 0, &long_value), 0u);
  ASSERT_EQ(corx_hdo_value_addref(long_value), 0u);
  held.push_back(long_value);
  corx_hdo_node* copy = nullptr;
  // Flag 0 makes a copy that shares the values, in contrast to the deep copy made with 1.
  ASSERT_EQ(corx_hdo_node_copy(first, &copy, 0), 0u);
  corx_hdo_node* detached = nullptr;
  // Removing with an out-parameter hands the parent's reference to the caller, who has to release
  // the subtree.
  ASSERT_EQ(corx_hdo_child_remove(last, "N", 0, &detached), 0u);
  ASSERT_EQ(corx_hdo_release(tree), 0u);
  EXPECT_GT(quelt_manager_mem_live_count(), before);

  const char* text = nullptr;
  ASSERT_EQ(corx_hdo_value_text(held[0], &text), 0u);
  EXPECT_STREQ(text, "v0");
  ASSERT_EQ(corx_hdo_value_attribute_get(held[1], "a", &text), 0u);
  EXPECT_STREQ(text, "299");
  ASSERT_EQ(corx_hdo_value_text(long_value, &text), 0u);
  EXPECT_EQ(std::string(text), std::string(40000, 'l'));
  EXPECT_EQ(corx_hdo_gpath_get_string(copy, "$V/@a", nullptr, 0, &text), 0u);
  EXPECT_STREQ(text, "0");
  EXPECT_EQ(corx_hdo_gpath_get_string(detached, "$X", nullptr, 0, &text), 0u);
  EXPECT_STREQ(text, "x299");
  // The detached subtree still takes values, now as an ordinary node.
  ASSERT_EQ(corx_hdo_value_create_text(detached, "Y", "y", CORX_HDO_UNIQUE, nullptr), 0u);
  // CORX_HDO_UNIQUE compares names without regard to letter case, so "y" collides with the "Y"
  // just added.
  EXPECT_EQ(corx_hdo_value_create_text(detached, "y", "z", CORX_HDO_UNIQUE, nullptr), 0x10110527u);

  for (corx_hdo_value* v : held) EXPECT_EQ(corx_hdo_value_release(v), 0u);
  EXPECT_EQ(corx_hdo_release(copy), 0u);
  // With the held values and the copy gone, the detached subtree alone still keeps memory alive.
  EXPECT_GT(quelt_manager_mem_live_count(), before);
  EXPECT_EQ(corx_hdo_release(detached), 0u);
  EXPECT_EQ(quelt_manager_mem_live_count(), before);
}

// Values built together and released on several threads at once: the
// blocks they share are given back exactly once, after the last.
TEST_F(HdoXmlTest, SharedBlocksReleasedAcrossThreads) {
  const uint64_t before = quelt_manager_mem_live_count();
  corx_hdo_node* tree = nullptr;
  ASSERT_EQ(corx_hdo_create_from_xml(many_blocks(200, 0).c_str(), &tree, nullptr), 0u);
  std::vector<corx_hdo_value*> values;
  for (uint32_t i = 0; i < 200; ++i) {
    corx_hdo_node* block = nullptr;
    corx_hdo_value* v = nullptr;
    ASSERT_EQ(corx_hdo_child_get(tree, "B", i, &block), 0u);
    ASSERT_EQ(corx_hdo_value_get(block, "V", 0, &v), 0u);
    ASSERT_EQ(corx_hdo_value_addref(v), 0u);
    values.push_back(v);
  }
  // The tree goes first, so each value is left with the single reference in the vector and the
  // threads perform the final releases.
  ASSERT_EQ(corx_hdo_release(tree), 0u);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&values, t] {
      // Thread t takes every fourth value: thread 1 releases 1, 5, 9 up to 197. Neighbours in the
      // document thus go to different threads, which makes them compete for the same blocks.
      for (size_t i = t; i < values.size(); i += 4) corx_hdo_value_release(values[i]);
    });
  }
  // The count means something only once the threads have finished their releases.
  for (auto& t : threads) t.join();
  EXPECT_EQ(quelt_manager_mem_live_count(), before);
}

}  // namespace
