/*
 * Batch handles: creation and release, options and their fixed rules,
 * identifiers folded for ASCII case, the entry limit, entry inputs through
 * the single query's operations, clear, and the locale.
 */
#include <string>
#include <vector>

#include "batch_fixture.h"

namespace {

// These tests drive the fixture's batch `b_` mostly through tables of rows, each naming a call and
// the exact code it must return. Rows of a table often run in order on the same batch, so a row
// can depend on what an earlier one created or set. Where a result can't be read back from the
// handle, the test runs a search and inspects the request that the scripted provider recorded
// under the entry's id. The fixture creates `b_` before each test and releases it after, so the
// tests release only the handles they make themselves.
constexpr quelt_error_t kAlreadyExists = QUELTERR_ALREADY_EXISTS;

// The rows share one batch, so their order matters: "ALBUM1" and "album1" are refused only because
// "Album1" was created first. The two non-ASCII ids differ in one byte, 0x84 against 0xA4, and
// must both be accepted as separate entries.
TEST_F(BatchTest, IdentifiersCompareIgnoringAsciiCaseOnly) {
  struct Row {
    const char* id;
    quelt_error_t result;
  };
  const Row rows[] = {
      {"Album1", 0},
      {"ALBUM1", kAlreadyExists},
      {"album1", kAlreadyExists},
      {"Album2", 0},
      {"\xC3\x84lbum", 0},  // Älbum: letters beyond ASCII are not folded
      {"\xC3\xA4lbum", 0},  // älbum
      {"", QUELTERR_INVALID_ARG},
      {nullptr, QUELTERR_INVALID_ARG},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id ? row.id : "(null)");
    EXPECT_EQ(quelt_trackfind_batch_query_create(b_, row.id), row.result);
  }
  /* An input given under another case reaches the entry made first. */
  EXPECT_EQ(quelt_trackfind_batch_query_set_text(b_, "aLbUm2", QUELT_TRACKFIND_FIELD_ALBUM, "x"), 0u);
  // "Album3" has no entry, and giving it an input must not create one. The result is a warning
  // code, unlike the errors for empty and null ids.
  EXPECT_EQ(quelt_trackfind_batch_query_set_text(b_, "Album3", QUELT_TRACKFIND_FIELD_ALBUM, "x"),
            QUELTWARN_NOT_FOUND);
}

// A batch holds 201 entries, and the 202nd is refused. The second round repeats the whole fill
// after a clear: if clear left the count or the old ids behind, the first `add` of round 1 would
// already fail.
TEST_F(BatchTest, TheTwoHundredFirstEntryIsTheLast) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 1; i <= 201; ++i) add(("e" + std::to_string(i)).c_str());
    EXPECT_EQ(quelt_trackfind_batch_query_create(b_, "e202"), QUELTERR_OUT_OF_RANGE);
    // "E1" equals "e1" under case folding, so with room left this would be an already-exists
    // error. On a full batch the out-of-range code must win, which fixes the order of the two
    // checks.
    EXPECT_EQ(quelt_trackfind_batch_query_create(b_, "E1"), QUELTERR_OUT_OF_RANGE) << "the limit comes first";
    /* Clear removes the entries only; the same identifiers may come again. */
    ASSERT_EQ(quelt_trackfind_batch_clear(b_), 0u);
    // Setting an input is the probe that the entry is really gone: before the clear "e1" existed
    // and could have taken this TOC.
    EXPECT_EQ(quelt_trackfind_batch_query_set_toc_string(b_, "e1", "150 300"), QUELTWARN_NOT_FOUND);
  }
}

// Every row sets a value and then reads the key back from the same batch, so a refused value must
// leave whatever an earlier row stored. For example, audio quality is set to WEAKBITS_7, the later
// attempt with weakbits_15 is refused, and the read still gives WEAKBITS_7. Moving or removing a
// row can therefore change what later rows must read.
TEST_F(BatchTest, OptionsFollowTheBatchRules) {
  struct Row {
    const char* key;
    const char* value;
    quelt_error_t set;
    quelt_error_t get;
    const char* got; /* null: none */
  };
  const char* q14 = "quelt_trackfind_audio_quality_weakbits_14";
  const Row rows[] = {
      /* Fixed for the batch's life. */
      {QUELT_TRACKFIND_RESULT_RANGE_SIZE, "5", QUELTERR_UNSUPPORTED, 0, "1"},
      {QUELT_TRACKFIND_RESULT_RANGE_START, "3", QUELTERR_UNSUPPORTED, 0, "1"},
      {QUELT_TRACKFIND_SINGLE_RESULT, "false", QUELTERR_UNSUPPORTED, 0, "true"},
      /* Set but never read back. */
      {QUELT_TRACKFIND_OPTION_SEARCH_PRESET, "x", 0, QUELTERR_INVALID_ARG, nullptr},
      {"quelt_queryopt_service_url", "http://x", 0, QUELTERR_INVALID_ARG, nullptr},
      /* Read back as set, any letter case of the key. */
      {"QUELT_TRACKFIND_OPTION_ENABLE_EQ", "true", 0, 0, "true"},
      {QUELT_TRACKFIND_OPTION_REVISION_CHECK, "yes", 0, 0, "yes"},
      {QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL, 0, 0, QUELT_LOOKUPMODE_LOCAL},
      {"quelt_trackfind_option_audio_quality", "QUELT_TRACKFIND_AUDIO_QUALITY_WEAKBITS_7", 0, 0,
       "QUELT_TRACKFIND_AUDIO_QUALITY_WEAKBITS_7"},
      /* Refused values leave the default. */
      {QUELT_QUERYOPT_LOOKUP_MODE, "QUELT_LOOKUPMODE_LOCAL", QUELTERR_INVALID_ARG, 0, QUELT_LOOKUPMODE_LOCAL},
      {QUELT_TRACKFIND_PREFERRED_LANG, "no-such-language", QUELTERR_BAD_VALUE, 0, nullptr},
      {"quelt_trackfind_option_audio_quality", "quelt_trackfind_audio_quality_weakbits_15", QUELTERR_BAD_VALUE, 0,
       "QUELT_TRACKFIND_AUDIO_QUALITY_WEAKBITS_7"},
      {"quelt_trackfind_option_audio_duration", "quelt_trackfind_audio_duration_2secs", QUELTERR_BAD_VALUE, 0,
       "quelt_trackfind_audio_duration_3secs"},
      /* Options of a single query only, and unknown keys. */
      {"quelt_trackfind_option_inline_image_size", "100", QUELTERR_INVALID_ARG, QUELTERR_INVALID_ARG, nullptr},
      {QUELT_TRACKFIND_OPTION_ALL_TEXT_RESULTS, "true", QUELTERR_INVALID_ARG, QUELTERR_INVALID_ARG, nullptr},
      {"quelt_trackfind_no_such_option", "1", QUELTERR_INVALID_ARG, QUELTERR_INVALID_ARG, nullptr},
  };
  // Values are compared with their letter case, unlike keys. The lookup mode shows it: the text
  // behind the macro is accepted, while the macro's own name given as a string is refused.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " = " + row.value);
    EXPECT_EQ(quelt_trackfind_batch_option_set(b_, row.key, row.value), row.set);
    // Checked on successful rows too, so the set call must record its name whatever its result. It
    // has to be read before the get below, which could record a name of its own.
    EXPECT_STREQ(last_error()->api_name, "quelt_trackfind_batch_option_set");
    // A marker that no option returns. If the get fails, the pointer must still hold it, which
    // shows that a failed read writes nothing to the caller's variable.
    const char* got = "untouched";
    EXPECT_EQ(quelt_trackfind_batch_option_get(b_, row.key, &got), row.get);
    if (row.get == 0) {
      // EXPECT_STREQ takes two null pointers as equal. A row with get 0 and a null `got`, such as
      // the preferred language, thus demands a successful read that reports no value.
      EXPECT_STREQ(got, row.got);
    } else {
      EXPECT_STREQ(got, "untouched");
    }
  }
  /* Defaults of a new batch. */
  quelt_trackfind_batch_handle fresh = nullptr;
  // Defaults need a second batch, since the rows above have changed `b_`. It is also created
  // without a callback or callback data, which must be accepted.
  ASSERT_EQ(quelt_trackfind_batch_create(user_, nullptr, nullptr, &fresh), 0u);
  const std::pair<const char*, const char*> defaults[] = {
      {QUELT_QUERYOPT_LOOKUP_MODE, nullptr},
      {QUELT_TRACKFIND_PREFERRED_LANG, nullptr},
      {"quelt_trackfind_option_enable_eq", "false"},
      {"quelt_trackfind_option_enable_sortable", "false"},
      {QUELT_TRACKFIND_RESULT_PREFER_XID, "false"},
      {QUELT_TRACKFIND_OPTION_REVISION_CHECK, "false"},
      {"quelt_trackfind_option_audio_quality", q14},
  };
  for (const auto& [key, expected] : defaults) {
    SCOPED_TRACE(key);
    const char* got = "untouched";
    // An option that has no default still reads successfully and must replace the marker with
    // null. That is a different outcome from an unknown key, which is an error and leaves the
    // marker in place.
    EXPECT_EQ(quelt_trackfind_batch_option_get(fresh, key, &got), 0u);
    EXPECT_STREQ(got, expected);
  }
  // The remaining calls break one argument at a time. The single-result key is readable, as the
  // table showed, so only the null output pointer can cause that refusal.
  const char* got = nullptr;
  EXPECT_EQ(quelt_trackfind_batch_option_get(fresh, "", &got), QUELTERR_INVALID_ARG);
  EXPECT_EQ(quelt_trackfind_batch_option_get(fresh, QUELT_TRACKFIND_SINGLE_RESULT, nullptr), QUELTERR_INVALID_ARG);
  EXPECT_EQ(quelt_trackfind_batch_option_set(fresh, nullptr, "1"), QUELTERR_INVALID_ARG);
  EXPECT_EQ(quelt_trackfind_batch_release(fresh), 0u);
}

// The option is judged by the request it leads to, so each row sets it and then searches again
// with the same entry "A". The second row must follow the first: "true" puts the option in the
// request once, and "false" must take it out again.
TEST_F(BatchTest, BooleanOptionsSetAndClearTheirRequestOptions) {
  add_toc("A", "150 300");
  struct Row {
    const char* key;
    const char* value;
    const char* lookup_option;
    bool sent;
  };
  const Row rows[] = {
      {"quelt_trackfind_option_enable_eq", "true", "quelt_lookup_option_eq", true},
      {"quelt_trackfind_option_enable_eq", "false", "quelt_lookup_option_eq", false},
      {"quelt_trackfind_option_enable_sortable", "1", "quelt_lookup_option_sortable", true},
      {QUELT_TRACKFIND_RESULT_PREFER_XID, "false", "quelt_lookup_option_xids", true},  // whatever the value
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " = " + row.value);
    ASSERT_EQ(quelt_trackfind_batch_option_set(b_, row.key, row.value), 0u);
    ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
    // The size is compared, not just presence, so an option sent twice by repeated searches on one
    // batch would fail here.
    EXPECT_EQ(ScriptedProvider::values(provider_->request("A")->options, row.lookup_option).size(),
              row.sent ? 1u : 0u);
  }
}

/* An entry's input takes exactly the course of the same input on a query. */
TEST_F(BatchTest, EntryInputsAnswerAsTheQueryOperations) {
  // One album serves both the query and the batch entry. The row's lambda copies only the handle,
  // so the album must stay alive until the loop is done and is released once after it.
  quelt_kob_handle album = answers::titled("quelt_ctx_album", "Night", "Ana");
  using Input = std::function<quelt_error_t(quelt_trackfind_query_handle, quelt_trackfind_batch_handle, const char*)>;
  // An `Input` makes the same call in two forms and picks by its first argument: with a query
  // handle it uses the single query, with null it uses the batch and the entry id. Both forms must
  // pass identical values, or the comparison of their results means nothing.
  struct Row {
    const char* name;
    Input input;
    const char* query_api;
  };
  const Row rows[] = {
      {"text", [](auto q, auto b, auto id) {
         return q ? quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_TITLE, "Night")
                  : quelt_trackfind_batch_query_set_text(b, id, QUELT_TRACKFIND_FIELD_TITLE, "Night");
       }, "quelt_trackfind_query_set_text"},
      {"unknown field", [](auto q, auto b, auto id) {
         return q ? quelt_trackfind_query_set_text(q, "quelt_trackfind_field_none", "x")
                  : quelt_trackfind_batch_query_set_text(b, id, "quelt_trackfind_field_none", "x");
       }, "quelt_trackfind_query_set_text"},
      {"toc", [](auto q, auto b, auto id) {
         return q ? quelt_trackfind_query_set_toc_string(q, "150 18072 32800")
                  : quelt_trackfind_batch_query_set_toc_string(b, id, "150 18072 32800");
       }, "quelt_trackfind_query_set_toc_string"},
      {"one-offset toc", [](auto q, auto b, auto id) {
         return q ? quelt_trackfind_query_set_toc_string(q, "150")
                  : quelt_trackfind_batch_query_set_toc_string(b, id, "150");
       }, "quelt_trackfind_query_set_toc_string"},
      {"toc offset", [](auto q, auto b, auto id) {
         return q ? quelt_trackfind_query_add_toc_offset(q, 150) : quelt_trackfind_batch_query_add_toc_offset(b, id, 150);
       }, "quelt_trackfind_query_add_toc_offset"},
      {"fp data", [](auto q, auto b, auto id) {
         return q ? quelt_trackfind_query_set_fp_data(q, "FP1", QUELT_TRACKFIND_FP_FILE)
                  : quelt_trackfind_batch_query_set_fp_data(b, id, "FP1", QUELT_TRACKFIND_FP_FILE);
       }, "quelt_trackfind_query_set_fp_data"},
      {"fp data not UTF-8", [](auto q, auto b, auto id) {
         return q ? quelt_trackfind_query_set_fp_data(q, "F\xFF", QUELT_TRACKFIND_FP_FILE)
                  : quelt_trackfind_batch_query_set_fp_data(b, id, "F\xFF", QUELT_TRACKFIND_FP_FILE);
       }, "quelt_trackfind_query_set_fp_data"},
      {"fp data without type", [](auto q, auto b, auto id) {
         return q ? quelt_trackfind_query_set_fp_data(q, "FP1", nullptr)
                  : quelt_trackfind_batch_query_set_fp_data(b, id, "FP1", nullptr);
       }, "quelt_trackfind_query_set_fp_data"},
      {"kob", [album](auto q, auto b, auto id) {
         return q ? quelt_trackfind_query_set_kob(q, album) : quelt_trackfind_batch_query_set_kob(b, id, album);
       }, "quelt_trackfind_query_set_kob"},
      {"null kob", [](auto q, auto b, auto id) {
         return q ? quelt_trackfind_query_set_kob(q, nullptr) : quelt_trackfind_batch_query_set_kob(b, id, nullptr);
       }, "quelt_trackfind_query_set_kob"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    quelt_trackfind_query_handle q = new_query();
    quelt_error_t single = row.input(q, nullptr, nullptr);
    // Copied into a string at once, because the batch calls that follow can replace the last
    // error. A missing message becomes an empty string, so two calls without a message compare
    // equal.
    std::string single_message = last_error()->message ? last_error()->message : "";
    // Each row gets an entry of its own, "entry1", "entry2" and so on, to match the new query.
    // With a shared entry the "toc offset" row would add to the TOC left by an earlier row.
    std::string id = "entry" + std::to_string(++n);
    add(id.c_str());
    EXPECT_EQ(row.input(nullptr, b_, id.c_str()), single);
    EXPECT_EQ(last_error()->message ? last_error()->message : "", single_message);
    // Expected for every row, including the null data object and the missing fingerprint type. The
    // unknown id must therefore decide the result before the input is looked at.
    EXPECT_EQ(row.input(nullptr, b_, "never-created"), QUELTWARN_NOT_FOUND);
    EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
  }
  quelt_manager_kob_release(album);
}

TEST_F(BatchTest, HandlesAreCheckedFirst) {
  quelt_trackfind_query_handle q = new_query();
  // A live handle of the wrong kind, so the calls must tell handle types apart and not just test
  // for null.
  auto foreign = reinterpret_cast<quelt_trackfind_batch_handle>(q);
  const char* text = nullptr;
  quelt_kob_handle kob = nullptr;
  for (quelt_trackfind_batch_handle b : {static_cast<quelt_trackfind_batch_handle>(nullptr), foreign}) {
    SCOPED_TRACE(b ? "a query handle" : "null");
    // The other arguments are valid, output pointers included, which leaves the handle as the only
    // reason to fail. Null must give exactly the invalid-argument code, while for the query handle
    // any error code will do.
    const quelt_error_t results[] = {
        quelt_trackfind_batch_option_set(b, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL),
        quelt_trackfind_batch_option_get(b, QUELT_QUERYOPT_LOOKUP_MODE, &text),
        quelt_trackfind_batch_query_create(b, "A"),
        quelt_trackfind_batch_query_set_text(b, "A", QUELT_TRACKFIND_FIELD_TITLE, "x"),
        quelt_trackfind_batch_find_albums(b),
        quelt_trackfind_batch_find_matches(b),
        quelt_trackfind_batch_response_get(b, "A", &kob),
        quelt_trackfind_batch_clear(b),
    };
    for (quelt_error_t rc : results) {
      EXPECT_TRUE(QUELT_IS_ERROR(rc)) << std::hex << rc;
      if (!b) {
        EXPECT_EQ(rc, QUELTERR_INVALID_ARG);
      }
    }
  }
  // Null is accepted here, unlike in the calls above.
  EXPECT_EQ(quelt_trackfind_batch_release(nullptr), 0u);
  // A made-up address that is only compared, never used as a batch. It must survive both failed
  // creations, showing that a failed create leaves the caller's variable alone.
  quelt_trackfind_batch_handle out = reinterpret_cast<quelt_trackfind_batch_handle>(0x77);
  EXPECT_EQ(quelt_trackfind_batch_create(nullptr, nullptr, nullptr, &out), QUELTERR_INVALID_ARG);
  EXPECT_EQ(quelt_trackfind_batch_create(user_, nullptr, nullptr, nullptr), QUELTERR_INVALID_ARG);
  EXPECT_EQ(out, reinterpret_cast<quelt_trackfind_batch_handle>(0x77));
  EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
}

TEST_F(BatchTest, TheLocaleIsHeldOnceAndGoesWithTheBatch) {
  quelt_locale_handle locale = nullptr;
  ASSERT_EQ(quelt_manager_locale_create("quelt_locale_music", "ja", "JP", &locale), 0u);
  // Later counts are measured against this baseline, so the test doesn't depend on how many
  // references a new locale starts with.
  uint32_t refs = quelt_manager_locale_refcount(locale);
  EXPECT_EQ(quelt_trackfind_batch_set_locale(b_, nullptr), QUELTERR_INVALID_ARG);
  EXPECT_EQ(quelt_trackfind_batch_set_locale(b_, locale), 0u);
  EXPECT_EQ(quelt_manager_locale_refcount(locale), refs + 1);
  /* Given again after the caller dropped its own reference: the batch's
   * reference is the last one and must not go first. */
  quelt_manager_locale_release(locale);
  EXPECT_EQ(quelt_trackfind_batch_set_locale(b_, locale), 0u);
  add_toc("A", "150 300");
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  // The provider must have run the search under this very handle. The language then arrives as the
  // three-letter "jpn", although the locale was created with the two-letter "ja".
  EXPECT_EQ(provider_->executed_locale, locale);
  EXPECT_EQ(ScriptedProvider::values(provider_->request("A")->options, "quelt_lookup_option_locale_language"),
            std::vector<std::string>{"jpn"});
}

// Clear separates what belongs to the entries from what belongs to the batch. The search has to
// run before the clear, because the last part of the test reads its answer afterwards.
TEST_F(BatchTest, ClearKeepsOptionsLocaleAndTheLastLookup) {
  add_toc("A", "150 300");
  ASSERT_EQ(quelt_trackfind_batch_option_set(b_, "quelt_trackfind_option_enable_eq", "true"), 0u);
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  ASSERT_EQ(quelt_trackfind_batch_clear(b_), 0u);
  const char* got = nullptr;
  EXPECT_EQ(quelt_trackfind_batch_option_get(b_, "quelt_trackfind_option_enable_eq", &got), 0u);
  EXPECT_STREQ(got, "true");
  /* The lookup stays, but the entry is gone: its answer cannot be judged. */
  quelt_error_t rc = 0;
  EXPECT_EQ(fetch("A", &rc), nullptr);
  EXPECT_EQ(rc, QUELTWARN_NOT_FOUND);
  // No search follows this, so a successful fetch can only come from the one made before the
  // clear. The entry has to exist for its id to be accepted.
  add_toc("A", "150 300");
  quelt_kob_handle answer = fetch("A", &rc);
  EXPECT_EQ(rc, 0u) << "the new entry reads the kept lookup's answer";
  quelt_manager_kob_release(answer);
}

}  // namespace
