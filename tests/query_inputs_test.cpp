/*
 * Query inputs: TOC parsing and its limits, text fields and their messages,
 * plain fingerprint data, data-object and locale inputs, and which inputs
 * replace which.
 */
#include <string>
#include <vector>

#include "corx_stringmap.h"
#include "corx_vector.h"
#include "module_fixture.h"
#include "query.h"

namespace {

// Calls the public query setters on a handle and then looks into the query's own input set, so a
// test sees both the returned code and what was really kept. The fixture makes one query per test
// and releases it at the end, and most tests make several calls on it, so state left by one step
// is the starting point of the next. Where error details matter, last_error() is read right after
// the call it belongs to. The last test leaves the shared query alone and makes a new one for each
// injected allocation failure.
class QueryInputsTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    q_ = new_query();
  }
  // Reverse order of SetUp: the query goes while the base fixture is still up. The release must
  // return 0, so a test that releases q_ itself has to put a new query there first.
  void TearDown() override {
    EXPECT_EQ(quelt_trackfind_query_release(q_), 0u);
    ModuleTest::TearDown();
  }
  // Treats the handle as a pointer to trackfind_query itself. It is read anew on each call, so it
  // follows q_ when a test replaces it.
  trackfind_input_set* inputs() const { return reinterpret_cast<trackfind_query*>(q_)->inputs; }
  // Copies the stored offsets out so that they compare as a plain list. n starts at 0, so a count
  // that writes nothing gives an empty list.
  std::vector<uint32_t> toc() const {
    std::vector<uint32_t> out;
    uint32_t n = 0;
    corx_vector_count(inputs()->toc, &n);
    for (uint32_t i = 0; i < n; ++i) {
      uintptr_t v = 0;
      corx_vector_get(inputs()->toc, i, &v);
      out.push_back(static_cast<uint32_t>(v));
    }
    return out;
  }
  std::string text(const char* field) const {
    const char* t = nullptr;
    if (trackfind_input_set_text_get(inputs(), field, &t) != 0) return "<absent>";
    return t ? t : "<none>";
  }

  quelt_trackfind_query_handle q_ = nullptr;
};

TEST_F(QueryInputsTest, TocStrings) {
  // offsets is what the query holds after the call, also when the call fails: a refused string
  // keeps the offsets read before the bad one. message_is_toc marks the row whose error message is
  // the input itself; the other rows expect a null message.
  struct Row {
    const char* toc;
    quelt_error_t result;
    std::vector<uint32_t> offsets;
    bool message_is_toc;
  };
  // Offsets must rise strictly, start above 0 and not exceed 1000000. Digits followed by a letter
  // still give their number: "450x" counts as 450, while "300x" after 300 is refused because it
  // reads as 300 again. 4294967596 is 2^32 + 300; cut to 32 bits it would be 300 and pass after
  // 150, so the row proves the range is checked on the full value.
  const Row rows[] = {
      {"150 14672 27367 47030", 0, {150, 14672, 27367, 47030}, false},
      {"150,14672,27367,47030", 0, {150, 14672, 27367, 47030}, false},
      {"150+14672+27367+47030", 0, {150, 14672, 27367, 47030}, false},
      {"  \"150\" '14672' ,, +27367 ", 0, {150, 14672, 27367}, false},
      {"150", QUELTERR_INVALID_TOC, {150}, true},
      {"150 150", QUELTERR_INVALID_TOC, {150}, false},
      {"0 150", QUELTERR_INVALID_TOC, {}, false},
      {"150 1000000", 0, {150, 1000000}, false},
      {"150 1000001", QUELTERR_INVALID_TOC, {150}, false},
      {"150 300 abc", QUELTERR_INVALID_TOC, {150, 300}, false},
      {"150 300 200", QUELTERR_INVALID_TOC, {150, 300}, false},
      {"150 0000300 300x 450", QUELTERR_INVALID_TOC, {150, 300}, false},
      {"150 0000300 450x", 0, {150, 300, 450}, false},
      {"150 4294967596", QUELTERR_INVALID_TOC, {150}, false},
      {"150 99999999999", QUELTERR_INVALID_TOC, {150}, false},
      {"", QUELTERR_INVALID_ARG, {}, false},
      {"150 \xC3\x28", QUELTERR_INVALID_INPUT_TEXT, {}, false},
  };
  // One query serves all rows, so they also show that each parsed string starts from an empty
  // list: "0 150" leaves nothing although the row before it left 150.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.toc);
    EXPECT_EQ(quelt_trackfind_query_set_toc_string(q_, row.toc), row.result);
    // The empty and the badly encoded string are not compared: their offsets entry is only a
    // filler, and the query may still hold what an earlier row left.
    if (row.result != QUELTERR_INVALID_ARG && row.result != QUELTERR_INVALID_INPUT_TEXT) {
      EXPECT_EQ(toc(), row.offsets);
    }
    if (row.message_is_toc) {
      EXPECT_STREQ(last_error()->message, row.toc);
    } else {
      EXPECT_EQ(last_error()->message, nullptr);
    }
  }
}

TEST_F(QueryInputsTest, AddedOffsets) {
  EXPECT_EQ(quelt_trackfind_query_add_toc_offset(q_, 0), 0u) << "a first added offset may be 0";
  EXPECT_EQ(quelt_trackfind_query_add_toc_offset(q_, 150), 0u);
  // An equal offset is refused, not only a smaller one, and the list stays as it was.
  EXPECT_EQ(quelt_trackfind_query_add_toc_offset(q_, 150), QUELTERR_INVALID_TOC);
  EXPECT_EQ(toc(), (std::vector<uint32_t>{0, 150}));

  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  // The string supplied two offsets, and i = 3 to 100 adds 98 more, from 450 to 15000, which makes
  // exactly 100.
  for (uint32_t i = 3; i <= 100; ++i) {
    ASSERT_EQ(quelt_trackfind_query_add_toc_offset(q_, i * 150), 0u) << i;
  }
  // 15150 is above the last offset and far below 1000000, so only the count can be the reason for
  // the refusal.
  EXPECT_EQ(quelt_trackfind_query_add_toc_offset(q_, 101 * 150), QUELTERR_INVALID_TOC)
      << "the 101st offset";
  EXPECT_EQ(toc().size(), 100u);
}

TEST_F(QueryInputsTest, TextFields) {
  // The artist field is stored as two others, album artist and track artist, and nothing is kept
  // under its own name.
  EXPECT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ARTIST, "Ana Lua"), 0u);
  EXPECT_EQ(text(QUELT_TRACKFIND_FIELD_ALBUM_ARTIST), "Ana Lua");
  EXPECT_EQ(text(QUELT_TRACKFIND_FIELD_TRACK_ARTIST), "Ana Lua");
  EXPECT_EQ(text(QUELT_TRACKFIND_FIELD_ARTIST), "<absent>");
  EXPECT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_TITLE, ""), 0u)
      << "an empty text is accepted";
  EXPECT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ALBUM, "Été"), 0u);
  EXPECT_EQ(text(QUELT_TRACKFIND_FIELD_ALBUM), "Été");

  struct Row {
    const char* field;
    const char* text;
    quelt_error_t result;
    const char* message;
  };
  // White space alone is refused although an empty text is accepted. An unknown field name is
  // quoted in the message, but an empty one gives no message at all.
  const Row rows[] = {
      {QUELT_TRACKFIND_FIELD_ALBUM, " \t\r\n\v\f", QUELTERR_INVALID_ARG,
       "Parameter search_text contains white space only."},
      {QUELT_TRACKFIND_FIELD_ALBUM, "bad \xFF", QUELTERR_INVALID_INPUT_TEXT,
       "Parameter search_text contains invalid UTF8."},
      {"quelt_trackfind_field_Album", "x", QUELTERR_INVALID_ARG,
       "Invalid search_field parameter: quelt_trackfind_field_Album ."},
      {"", "x", QUELTERR_INVALID_ARG, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    EXPECT_EQ(quelt_trackfind_query_set_text(q_, row.field, row.text), row.result);
    if (row.message) {
      EXPECT_STREQ(last_error()->message, row.message);
    } else {
      EXPECT_EQ(last_error()->message, nullptr);
    }
  }
  EXPECT_EQ(text(QUELT_TRACKFIND_FIELD_ALBUM), "Été") << "refused texts change nothing";
}

// The steps build on each other: each check needs the inputs left by the calls before it, so
// moving or dropping one changes what the later ones prove.
TEST_F(QueryInputsTest, WhichInputsReplaceWhich) {
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ALBUM, "Blue"), 0u);
  EXPECT_FALSE(trackfind_input_set_has_toc(inputs())) << "text drops the TOC";
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  EXPECT_FALSE(trackfind_input_set_has_text(inputs())) << "a TOC drops the text";

  ASSERT_EQ(quelt_trackfind_query_set_fp_data(q_, "FP1", QUELT_TRACKFIND_FP_FILE), 0u);
  EXPECT_TRUE(trackfind_input_set_has_toc(inputs())) << "fingerprint data keeps the TOC";
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 450"), 0u);
  EXPECT_TRUE(trackfind_input_set_has_fp_data(inputs())) << "a TOC keeps fingerprint data";
  EXPECT_EQ(toc(), (std::vector<uint32_t>{150, 450}));

  /* The same data again changes nothing, not even the TOC set in between. */
  ASSERT_EQ(quelt_trackfind_query_set_fp_data(q_, "FP1", QUELT_TRACKFIND_FP_FILE), 0u);
  EXPECT_EQ(toc(), (std::vector<uint32_t>{150, 450}));

  quelt_kob_handle kob = nullptr;
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_album", 0, &kob), 0u);
  // Counted before the set, so that the later comparisons show just the reference the query takes
  // and, once a text replaces the object, gives back.
  uint32_t refs = quelt_manager_kob_refcount(kob);
  ASSERT_EQ(quelt_trackfind_query_set_kob(q_, kob), 0u);
  EXPECT_EQ(quelt_manager_kob_refcount(kob), refs + 1);
  EXPECT_FALSE(trackfind_input_set_has_toc(inputs()));
  EXPECT_FALSE(trackfind_input_set_has_fp_data(inputs())) << "a kob stands alone";
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ALBUM, "Blue"), 0u);
  EXPECT_FALSE(trackfind_input_set_has_kob(inputs()));
  EXPECT_EQ(quelt_manager_kob_refcount(kob), refs);
  EXPECT_EQ(quelt_trackfind_query_set_kob(q_, nullptr), QUELTERR_INVALID_ARG);
  quelt_manager_kob_release(kob);
}

TEST_F(QueryInputsTest, PlainFingerprintData) {
  // White space around the data is trimmed before it is stored.
  ASSERT_EQ(quelt_trackfind_query_set_fp_data(q_, " \t FP-TEXT\r\n", QUELT_TRACKFIND_FP_FILE), 0u);
  EXPECT_STREQ(inputs()->fp_data, "FP-TEXT");
  EXPECT_STREQ(inputs()->fp_kind, QUELT_TRACKFIND_FP_FILE);
  EXPECT_EQ(inputs()->fp_algorithm, nullptr);

  struct Row {
    const char* data;
    const char* type;
    quelt_error_t result;
    const char* message;
  };
  const Row rows[] = {
      {"FP-OTHER", QUELT_TRACKFIND_FP_STREAMFP, QUELTERR_BAD_VALUE, nullptr},
      {"", QUELT_TRACKFIND_FP_FILE, QUELTERR_INVALID_ARG, nullptr},
      {"FP", "", QUELTERR_INVALID_ARG, nullptr},
      {"FP \xF0\x9F\x8E\xB5", QUELT_TRACKFIND_FP_FILE, QUELTERR_INVALID_INPUT_TEXT,
       "Parameter fp_data contains invalid UTF8."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.data);
    EXPECT_EQ(quelt_trackfind_query_set_fp_data(q_, row.data, row.type), row.result);
    EXPECT_STREQ(last_error()->api_name, "quelt_trackfind_query_set_fp_data");
    // Here a null message means "not checked", unlike the tables for TOC strings and text fields,
    // where it means that the message must be null.
    if (row.message) {
      EXPECT_STREQ(last_error()->message, row.message);
    }
  }
  /* After a refused recognition the data is kept, without a kind, and the
   * same data given again is refused again rather than taken as unchanged. */
  EXPECT_EQ(quelt_trackfind_query_set_fp_data(q_, "FP-OTHER", QUELT_TRACKFIND_FP_STREAMFP),
            QUELTERR_BAD_VALUE);
  EXPECT_EQ(quelt_trackfind_query_set_fp_data(q_, "FP-OTHER", QUELT_TRACKFIND_FP_STREAMFP),
            QUELTERR_BAD_VALUE);
  EXPECT_STREQ(inputs()->fp_data, "FP-OTHER");
  EXPECT_EQ(inputs()->fp_kind, nullptr);
}

TEST_F(QueryInputsTest, ReplacedFingerprintDataBesideATocDropsTheOldKind) {
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_fp_data(q_, "FP1", QUELT_TRACKFIND_FP_FILE), 0u);
  // FP1 was accepted with a kind first, so a kind left over from it would show here. The refused
  // call still swaps the data.
  EXPECT_EQ(quelt_trackfind_query_set_fp_data(q_, "FP2", QUELT_TRACKFIND_FP_3STREAM),
            QUELTERR_BAD_VALUE);
  EXPECT_STREQ(inputs()->fp_data, "FP2");
  EXPECT_EQ(inputs()->fp_kind, nullptr) << "the kind of the old data does not describe the new";
  EXPECT_TRUE(trackfind_input_set_has_toc(inputs()));
}

TEST_F(QueryInputsTest, LocaleReferences) {
  quelt_locale_handle a = nullptr, b = nullptr;
  ASSERT_EQ(quelt_manager_locale_create("quelt_locale_music", "en", "US", &a), 0u);
  ASSERT_EQ(quelt_manager_locale_create("quelt_locale_music", "de", "", &b), 0u);
  // Both counts are taken before the query sees the locales, so each later difference is the
  // query's own reference.
  uint32_t ra = quelt_manager_locale_refcount(a), rb = quelt_manager_locale_refcount(b);
  ASSERT_EQ(quelt_trackfind_query_set_locale(q_, a), 0u);
  EXPECT_EQ(quelt_manager_locale_refcount(a), ra + 1);
  ASSERT_EQ(quelt_trackfind_query_set_locale(q_, b), 0u);
  EXPECT_EQ(quelt_manager_locale_refcount(a), ra);
  EXPECT_EQ(quelt_manager_locale_refcount(b), rb + 1);
  EXPECT_EQ(quelt_trackfind_query_set_locale(q_, nullptr), QUELTERR_INVALID_ARG);
  EXPECT_EQ(quelt_trackfind_query_release(q_), 0u);
  EXPECT_EQ(quelt_manager_locale_refcount(b), rb) << "release gives the locale back";
  // The query was released by hand to see the count drop; TearDown releases q_ again and needs a
  // live one.
  q_ = new_query();
  quelt_manager_locale_release(a);
  quelt_manager_locale_release(b);
}

/* The object given again may be held only by the query: the application
 * gave its own reference back after the first set. */
TEST_F(QueryInputsTest, SettingTheHeldObjectAgainKeepsIt) {
  quelt_kob_handle kob = nullptr;
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_album", 0, &kob), 0u);
  quelt_locale_handle locale = nullptr;
  ASSERT_EQ(quelt_manager_locale_create("quelt_locale_music", "en", "US", &locale), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_kob(q_, kob), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_locale(q_, locale), 0u);
  quelt_manager_kob_release(kob);
  quelt_manager_locale_release(locale);
  ASSERT_EQ(quelt_manager_kob_refcount(kob), 1u);
  ASSERT_EQ(quelt_manager_locale_refcount(locale), 1u);

  // The query now holds the only reference. A setter that gave up the old object before taking the
  // new one would drop the count to 0 and lose the very object being set. A count still at 1 shows
  // that no reference was lost or added.
  EXPECT_EQ(quelt_trackfind_query_set_kob(q_, kob), 0u);
  EXPECT_EQ(inputs()->kob, kob);
  EXPECT_EQ(quelt_manager_kob_refcount(kob), 1u);
  EXPECT_EQ(quelt_trackfind_query_set_locale(q_, locale), 0u);
  EXPECT_EQ(reinterpret_cast<trackfind_query*>(q_)->locale, locale);
  EXPECT_EQ(quelt_manager_locale_refcount(locale), 1u);
}

// Fails the first allocation of a setter, then the second, and so on, until a run finishes without
// reaching the failing one. A setter with 3 allocations would fail for n = 1 to 3 and succeed at n
// = 4, which ends its loop.
TEST_F(QueryInputsTest, AllocationFailureSweepOverTheSetters) {
  using Setter = quelt_error_t (*)(quelt_trackfind_query_handle);
  struct Row {
    const char* name;
    Setter set;
  };
  const Row rows[] = {
      {"toc", [](quelt_trackfind_query_handle q) { return quelt_trackfind_query_set_toc_string(q, "150 300 450"); }},
      {"offset", [](quelt_trackfind_query_handle q) { return quelt_trackfind_query_add_toc_offset(q, 150); }},
      {"text", [](quelt_trackfind_query_handle q) {
         return quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ARTIST, "Ana Lua");
       }},
      {"fp", [](quelt_trackfind_query_handle q) {
         return quelt_trackfind_query_set_fp_data(q, " FP ", QUELT_TRACKFIND_FP_FILE);
       }},
  };
  for (const Row& row : rows) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(row.name) + " allocation #" + std::to_string(n));
      quelt_trackfind_query_handle q = new_query();
      // Armed only after new_query(), so that n counts the setter's allocations and not those of
      // making the query.
      quelt_manager_mem_fail_nth(n);
      quelt_error_t rc = row.set(q);
      bool hit = quelt_manager_mem_fail_hit();
      // Disarmed before the second call below, which has to be able to allocate.
      quelt_manager_mem_fail_nth(0);
      if (hit) {
        EXPECT_EQ(rc, QUELTERR_NO_MEMORY);
        // The retry also shows that the failed call left nothing in the way: had the "offset" row
        // kept its 150, adding 150 again would be refused as not rising.
        EXPECT_EQ(row.set(q), 0u) << "the query stays usable";
      } else {
        EXPECT_EQ(rc, 0u);
      }
      EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
      if (!hit) break;
      // Ends the test if the 50th allocation is still hit, so a setter that never stops allocating
      // cannot keep the loop running forever.
      ASSERT_LT(n, 50u);
    }
  }
}

}  // namespace
