// Hostile text: quotes, semicolons, FTS5 operators and column filters, SQL
// fragments. Each finds what it literally says or nothing, never an error.
#include "lookup_local_fixture.h"

namespace lookup_local_test {
namespace {

struct HostileCase {
  const char* name;
  const char* key;
  const char* text;
  const char* found; /* album titles, in order */
};

// Every album with the word "harbour", closest title first.
#define HARBOUR "Harbour Lights | The Complete Harbour Lights | Harbour Lights (Club Edition)"
#define DROP_TABLE "Don't \"Stop\"; DROP TABLE album; --"

// Operators and punctuation are folded away like any punctuation: what is
// left are words, searched as words.
const HostileCase kCases[] = {
    {"quote_only", "quelt_lookup_data_album_title", "\"", ""},
    {"unbalanced_quotes", "quelt_lookup_data_album_title", "\"harbour", HARBOUR},
    {"sql_fragment", "quelt_lookup_data_album_title", "'; DROP TABLE album; --", DROP_TABLE},
    {"literal_sql_title", "quelt_lookup_data_album_title", DROP_TABLE, DROP_TABLE},
    {"near_operator", "quelt_lookup_data_album_title", "NEAR(harbour lights, 1)", ""},
    {"and_operator", "quelt_lookup_data_album_title", "harbour AND lights",
     "Harbour Lights | The Complete Harbour Lights | Harbour Lights (Club Edition)"},
    {"or_operator", "quelt_lookup_data_album_title", "harbour OR nothing", ""},
    {"not_operator", "quelt_lookup_data_album_title", "NOT harbour", ""},
    {"prefix_star", "quelt_lookup_data_album_title", "harb*", ""},
    {"caret", "quelt_lookup_data_album_title", "^harbour", HARBOUR},
    {"column_filter", "quelt_lookup_data_album_title", "artist:harbour", ""},
    {"brace_filter", "quelt_lookup_data_album_title", "{title artist}: harbour", ""},
    {"artist_named_like_operators", "quelt_lookup_data_album_artist", "NEAR(AND) OR *", DROP_TABLE},
    {"only_punctuation", "quelt_lookup_data_album_title", "*** ::: (((", ""},
    {"percent_and_underscore", "quelt_lookup_data_album_title", "%_%", ""},
    {"control_characters", "quelt_lookup_data_album_title", "harbour\x01\x02", HARBOUR},
    {"invalid_utf8", "quelt_lookup_data_album_title", "harbour \xC3\x28", ""},
};

class HostileTest : public LocalProviderTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileTest, FindsLiterallyOrNothing) {
  const HostileCase& c = GetParam();
  for (const char* type : {"quelt_lookup_type_album", "quelt_lookup_type_track", "quelt_lookup_type_text_match"}) {
    quelt_error_t rc = 1;
    Kob r = one({type, "TFD_1", {{c.key, c.text}}}, &rc);
    ASSERT_EQ(rc, 0u) << type;
    ASSERT_TRUE(r) << type;
    if (strcmp(type, "quelt_lookup_type_album") == 0) {
      EXPECT_EQ(displays(r.get(), "quelt_ctx_album!"), c.found);
    }
  }
  quelt_error_t rc = 1;
  Kob lyric = one({"quelt_lookup_type_lyric", "TFD_1", {{"quelt_lookup_data_lyric_fragment", c.text}}}, &rc);
  EXPECT_EQ(rc, 0u);
  // The catalog is intact afterwards.
  Kob again = one({"quelt_lookup_type_album", "TFD_1", {{"quelt_lookup_data_toc", "150 15000 33000"}}});
  EXPECT_EQ(displays(again.get(), "quelt_ctx_album!"), "Café Crème");
}

INSTANTIATE_TEST_SUITE_P(Texts, HostileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace lookup_local_test
