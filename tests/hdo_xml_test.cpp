// corx_hdo_create_from_xml: the trees built from documents (values against
// child nodes, attributes, trimming, references, cut-off documents), the
// failure codes, the root name and an allocation-failure sweep.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "corx_hdo.h"
#include "corx_package.h"
#include "hdo_internal.h"
#include "quelt_manager_test.h"

namespace {

std::string attributes_of(corx_stringmap* map) {
  std::string out;
  const char* key = nullptr;
  const char* value = nullptr;
  for (uint32_t i = 0; map && corx_stringmap_value_enum(map, i, &key, &value) == 0; ++i) {
    out += std::string(" @") + key + "=" + (value ? value : "");
  }
  return out;
}

// The tree as text: attributes, then values as name="text" with their
// attributes in parentheses, then children as name{...}, in order.
std::string dump(corx_hdo_node* node) {
  std::string out = "{";
  out += attributes_of(node->attributes);
  void* data = nullptr;
  const char* key = nullptr;
  for (uint32_t i = 0; node->values && corx_hashtable_value_enum(node->values, i, &key, &data, nullptr) == 0; ++i) {
    auto* v = static_cast<corx_hdo_value*>(data);
    out += std::string(" ") + v->name + "=\"" + static_cast<const char*>(v->data) + "\"";
    if (v->attributes) out += "(" + attributes_of(v->attributes) + " )";
  }
  for (uint32_t i = 0; node->children && corx_hashtable_value_enum(node->children, i, &key, &data, nullptr) == 0; ++i) {
    out += std::string(" ") + key + dump(static_cast<corx_hdo_node*>(data));
  }
  return out + " }";
}

class HdoXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = quelt_manager_mem_live_count();
    ASSERT_EQ(corx_hdo_start(), 0u);
  }
  void TearDown() override {
    quelt_manager_mem_fail_nth(0);
    EXPECT_EQ(corx_hdo_stop(), 0u);
    EXPECT_EQ(quelt_manager_mem_live_count(), live_) << "counted allocations leaked";
  }
  uint64_t live_ = 0;
};

struct TreeRow {
  const char* name;
  const char* xml;
  const char* tree;
};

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
    {"attributes of a node with children", "<A><B k=\"v\"><C>1</C></B></A>", "{ B{ @k=v C=\"1\" } }"},
    {"repeated names keep order", "<A><V>1</V><N/><V>2</V><N><X>y</X></N></A>",
     "{ V=\"1\" V=\"2\" N{ } N{ X=\"y\" } }"},
    {"whitespace-only text gives no value", "<A>\n  <B>  </B>\n</A>", "{ B{ } }"},
    {"trailing tab stays", "<A><B>x\t</B></A>", "{ B=\"x\t\" }"},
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

class HdoXmlTreeTest : public HdoXmlTest, public ::testing::WithParamInterface<TreeRow> {};

TEST_P(HdoXmlTreeTest, BuildsTree) {
  corx_hdo_node* tree = nullptr;
  ASSERT_EQ(corx_hdo_create_from_xml(GetParam().xml, &tree, nullptr), 0u);
  EXPECT_EQ(dump(tree), GetParam().tree);
  EXPECT_EQ(corx_hdo_release(tree), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, HdoXmlTreeTest, ::testing::ValuesIn(kTrees),
                         [](const auto& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

struct FailRow {
  const char* xml;
  quelt_error_t code;
};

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
  for (const FailRow& row : kFailures) {
    corx_hdo_node* tree = nullptr;
    char* root = nullptr;
    EXPECT_EQ(corx_hdo_create_from_xml(row.xml, &tree, &root), row.code) << row.xml;
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(root, nullptr);
  }
}

TEST_F(HdoXmlTest, ArgumentsAndRootName) {
  corx_hdo_node* tree = nullptr;
  EXPECT_EQ(corx_hdo_create_from_xml(nullptr, &tree, nullptr), 0x90110001u);
  EXPECT_EQ(corx_hdo_create_from_xml("<A/>", nullptr, nullptr), 0x90110001u);
  char* root = nullptr;
  ASSERT_EQ(corx_hdo_create_from_xml(" <Root a=\"1\"/>", &tree, &root), 0u);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root, "Root");
  EXPECT_EQ(dump(tree), "{ @a=1 }");
  mem_free(root);
  corx_hdo_release(tree);
}

TEST(HdoXmlPackageTest, NotInitedWhileStopped) {
  corx_hdo_node* tree = nullptr;
  EXPECT_EQ(corx_hdo_create_from_xml("<A/>", &tree, nullptr), 0x90110007u);
  EXPECT_EQ(tree, nullptr);
}

// Every allocation of a build fails in turn: each gives NO_MEMORY, leaves
// the out-parameters alone and leaks nothing.
TEST_F(HdoXmlTest, AllocationFailureSweep) {
  const char* xml =
      "<?xml version=\"1.0\"?><FP v=\"2\"><ALGORITHM k=\"a\"><NAME>Philips</NAME>"
      "<VERSION x=\"&amp;\">1</VERSION><E/></ALGORITHM><DATA>QUJD &#x41;</DATA></FP>";
  corx_hdo_node* reference = nullptr;
  ASSERT_EQ(corx_hdo_create_from_xml(xml, &reference, nullptr), 0u);
  const std::string expected = dump(reference);
  corx_hdo_release(reference);
  bool done = false;
  for (uint64_t n = 1; !done && n < 1000; ++n) {
    const uint64_t live = quelt_manager_mem_live_count();
    corx_hdo_node* tree = reinterpret_cast<corx_hdo_node*>(0x1);
    char* root = reinterpret_cast<char*>(0x2);
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = corx_hdo_create_from_xml(xml, &tree, &root);
    const bool hit = quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    if (!hit) {
      ASSERT_EQ(rc, 0u);
      EXPECT_EQ(dump(tree), expected);
      EXPECT_STREQ(root, "FP");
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

}  // namespace
