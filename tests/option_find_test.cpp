// trackfind_option_find: reading an option from a small or a large options
// map gives what the map itself answers.
#include <string>

#include <gtest/gtest.h>

#include "corx_package.h"
#include "corx_stringmap.h"
#include "query_options.h"

namespace {

class OptionFindTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(corx_datatypes_start(), 0u);
    ASSERT_EQ(corx_stringmap_create(&map_, 0), 0u);
    // Keys besides the ones read, so that the map is small or large.
    for (int i = 0; i < GetParam(); ++i) {
      std::string key = "quelt_other_" + std::to_string(i);
      ASSERT_EQ(corx_stringmap_value_add(map_, key.c_str(), "x"), 0u);
    }
    ASSERT_EQ(corx_stringmap_value_add(map_, "Quelt_TrackFind_Single_Result", "yes"), 0u);
    ASSERT_EQ(corx_stringmap_value_add(map_, "quelt_empty", ""), 0u);
    ASSERT_EQ(corx_stringmap_value_add(map_, "quelt_null", nullptr), 0u);
  }
  void TearDown() override {
    corx_stringmap_delete(map_);
    EXPECT_EQ(corx_datatypes_stop(), 0u);
  }
  corx_stringmap* map_ = nullptr;
};

TEST_P(OptionFindTest, AnswersAsTheMap) {
  for (const char* key : {"quelt_trackfind_single_result", "QUELT_TRACKFIND_SINGLE_RESULT", "quelt_empty",
                          "quelt_null", "quelt_absent", "quelt_trackfind_single_resul", "quelt_other_0"}) {
    SCOPED_TRACE(key);
    const char* expected = "untouched";
    bool present = corx_stringmap_value_get(map_, key, 0, &expected) == 0;
    const char* text = "untouched";
    EXPECT_EQ(trackfind_option_find(map_, key, &text), present);
    if (present) {
      EXPECT_EQ(text == nullptr, expected == nullptr);
      if (text && expected) {
        EXPECT_STREQ(text, expected);
      }
    } else {
      EXPECT_STREQ(text, "untouched") << "nothing written when absent";
    }
  }
}

TEST_P(OptionFindTest, NoMapOrNoKeyIsAbsent) {
  const char* text = "untouched";
  EXPECT_FALSE(trackfind_option_find(nullptr, "quelt_trackfind_single_result", &text));
  EXPECT_FALSE(trackfind_option_find(map_, nullptr, &text));
  EXPECT_STREQ(text, "untouched");
}

// No other key (scanned entry by entry) and many other keys (hashed).
INSTANTIATE_TEST_SUITE_P(MapSizes, OptionFindTest, ::testing::Values(0, 1, 12));

}  // namespace
