/*
 * Query options: validation, data-flag bits, lookup modes, defaults and the
 * keys that can be set but not read.
 */
#include <string>

#include "module_fixture.h"
#include "query.h"

namespace {

// These tests drive the query option setter and getter through one live query and compare three
// views of the result: the returned code, the text read back, and the fields inside the query
// struct. The fixture makes a fresh query for each test and releases it before the module goes
// down, so options set in one test don't reach the next. Bits in the flag word are written as
// shifts of a 64-bit one, because positions such as 49 to 56 would overflow a 32-bit shift.
constexpr uint64_t bit(unsigned n) { return uint64_t{1} << n; }

class QueryOptionsTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    q_ = new_query();
  }
  // The query goes first, while the module it was made from is still up. A test that plants
  // something in the struct must remove it before this release runs.
  void TearDown() override {
    EXPECT_EQ(quelt_trackfind_query_release(q_), 0u);
    ModuleTest::TearDown();
  }
  // Casts the opaque handle to the internal struct, since several flag options have no readable
  // text and their bits are the only evidence of a set.
  uint64_t flags() const { return reinterpret_cast<trackfind_query*>(q_)->data_flags; }
  quelt_error_t set(const char* key, const char* value) {
    return quelt_trackfind_query_option_set(q_, key, value);
  }
  std::string get(const char* key, quelt_error_t expected = 0) {
    const char* value = "untouched";
    EXPECT_EQ(quelt_trackfind_query_option_get(q_, key, &value), expected) << key;
    return value ? value : "<none>";
  }

  quelt_trackfind_query_handle q_ = nullptr;
};

TEST_F(QueryOptionsTest, DefaultsBeforeAnySet) {
  struct Row {
    const char* key;
    const char* value;
  };
  const Row rows[] = {
      {"quelt_trackfind_result_range_start", "1"},
      {"quelt_trackfind_result_range_size", "<none>"},
      {"quelt_trackfind_preferred_lang", "<none>"},
      {"quelt_trackfind_option_enable_xids", "false"},
      {"quelt_queryopt_enable_mvocs", "false"},
      {"quelt_trackfind_result_prefer_xid", "false"},
      {"quelt_trackfind_single_result", "false"},
      {"quelt_trackfind_option_revision_check", "false"},
      {"quelt_trackfind_option_audio_quality", "quelt_trackfind_audio_quality_weakbits_14"},
      {"quelt_trackfind_option_audio_duration", "quelt_trackfind_audio_duration_3secs"},
      {"quelt_trackfind_option_enable_audio_suitability_processing", "0"},
      {"quelt_trackfind_option_audio_suitability_threshold", "0.0"},
  };
  for (const Row& row : rows) EXPECT_EQ(get(row.key), row.value) << row.key;
  // Checked after all the reads, so it also shows that asking for a default turns no bit on.
  EXPECT_EQ(flags(), 0u);
}

TEST_F(QueryOptionsTest, KeysIgnoreLetterCaseAndValuesAreStoredAsGiven) {
  EXPECT_EQ(set("QUELT_TRACKFIND_OPTION_ENABLE_XIDS", "yes"), 0u);
  EXPECT_EQ(flags(), bit(49));
  EXPECT_EQ(get("quelt_trackfind_option_enable_xids"), "yes");
  EXPECT_EQ(get("Quelt_TrackFind_Option_Enable_Xids"), "yes");
}

TEST_F(QueryOptionsTest, BooleanOptionsSetAndClearTheirBits) {
  struct Row {
    const char* key;
    const char* value;
    uint64_t before;
    uint64_t after;
  };
  // Each row gives the flag word before and after one set. Clearing link from bits 49, 50 and 2
  // must leave just bit 2, so an option drops its own bits and keeps unrelated ones. Sonic,
  // playlist and dsp all act on bit 52, and a null value clears like "no" or "0".
  const Row rows[] = {
      {"quelt_trackfind_option_enable_sortable", "on", 0, bit(2)},
      {"quelt_trackfind_option_enable_eq", "TRUE", 0, bit(33)},
      {"quelt_trackfind_option_enable_record_label_data", "7", 0, bit(34)},
      {"quelt_trackfind_option_enable_globalids", "y", 0, bit(51)},
      {"quelt_trackfind_option_enable_sonic", "1", 0, bit(52)},
      {"quelt_trackfind_option_enable_playlist", "no", bit(52), 0},
      {"quelt_trackfind_option_enable_altnames", "true", 0, bit(53)},
      {"quelt_trackfind_option_enable_classical", "yes", 0, bit(54)},
      {"quelt_queryopt_enable_aim", "on", 0, bit(55)},
      {"quelt_queryopt_enable_mvocs", "on", 0, bit(56)},
      {"quelt_trackfind_option_enable_content", "true", bit(49), bit(49) | bit(50)},
      {"quelt_trackfind_option_enable_link", "0", bit(49) | bit(50) | bit(2), bit(2)},
      {"quelt_trackfind_option_enable_link", "true", 0, bit(49) | bit(50)},
      {"quelt_trackfind_option_enable_dsp", nullptr, bit(52), 0},
      /* The prefer options set their bit whatever the value. */
      {"quelt_trackfind_result_prefer_xid", "false", 0, bit(49)},
      {"quelt_trackfind_result_prefer_coverart", "no", 0, bit(50)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + "=" + (row.value ? row.value : "null"));
    // Written straight into the struct so that a row doesn't depend on the bits the previous row
    // left behind.
    reinterpret_cast<trackfind_query*>(q_)->data_flags = row.before;
    EXPECT_EQ(set(row.key, row.value), 0u);
    EXPECT_EQ(flags(), row.after);
  }
  // The stored text and the bit are separate: this row turned bit 49 on, yet its text still reads
  // "false".
  EXPECT_EQ(get("quelt_trackfind_result_prefer_xid"), "false");
}

TEST_F(QueryOptionsTest, LookupModeIsSpelledExactly) {
  // This is the constant's name in quotes, not its value, which the loop below shows being
  // accepted.
  EXPECT_EQ(set("quelt_queryopt_lookup_mode", "QUELT_LOOKUPMODE_LOCAL"), QUELTERR_INVALID_ARG);
  EXPECT_STREQ(last_error()->message, "Invalid option for 'quelt_queryopt_lookup_mode'");
  EXPECT_EQ(reinterpret_cast<trackfind_query*>(q_)->lookup_mode, nullptr);
  // Each accepted mode replaces the one before it, so the local mode, being last, is what the
  // field holds after the loop.
  for (const char* mode : {QUELT_LOOKUPMODE_ONLINE, QUELT_LOOKUPMODE_ONLINE_NOCACHE,
                           QUELT_LOOKUPMODE_ONLINE_NORCACHE, QUELT_LOOKUPMODE_ONLINE_CACHEONLY,
                           QUELT_LOOKUPMODE_MANAGED, QUELT_LOOKUPMODE_LOCAL}) {
    EXPECT_EQ(set("quelt_queryopt_lookup_mode", mode), 0u) << mode;
    EXPECT_EQ(get("quelt_queryopt_lookup_mode"), mode);
  }
  EXPECT_STREQ(reinterpret_cast<trackfind_query*>(q_)->lookup_mode, QUELT_LOOKUPMODE_LOCAL);
}

TEST_F(QueryOptionsTest, LookupModeDefaultsToTheUserOption) {
  /* Without a user option the user-info result is the answer. */
  const char* value = "untouched";
  quelt_error_t rc = quelt_trackfind_query_option_get(q_, "quelt_queryopt_lookup_mode", &value);
  EXPECT_EQ(rc, QUELTWARN_NOT_FOUND);
  EXPECT_STREQ(value, "untouched");
  // The query already exists at this point, so the fallback must be looked up when the option is
  // read, not fixed when the query is created.
  ASSERT_EQ(quelt_manager_user_option_set(user_, "quelt_useroption_lookup_mode",
                                          QUELT_LOOKUPMODE_LOCAL), 0u);
  EXPECT_EQ(get("quelt_queryopt_lookup_mode"), QUELT_LOOKUPMODE_LOCAL);
}

TEST_F(QueryOptionsTest, RangesThresholdsAndNamesAreChecked) {
  struct Row {
    const char* key;
    const char* value;
    quelt_error_t result;
  };
  // Row order matters, because an accepted value stays for later rows: after the upper-case
  // weakbits_4 is stored, refusing weakbits_3 must still read back the upper-case text. The
  // threshold must be above 0 and at most 1, so its default text "0.0" is a value the setter
  // itself refuses.
  const Row rows[] = {
      {"quelt_trackfind_result_range_start", "0", QUELTERR_OUT_OF_RANGE},
      {"quelt_trackfind_result_range_start", "-3", QUELTERR_OUT_OF_RANGE},
      {"quelt_trackfind_result_range_start", "abc", QUELTERR_OUT_OF_RANGE},
      {"quelt_trackfind_result_range_start", "5", 0},
      {"quelt_trackfind_result_range_size", "0", QUELTERR_OUT_OF_RANGE},
      {"quelt_trackfind_result_range_size", "20", 0},
      {"quelt_trackfind_option_audio_suitability_threshold", "0", QUELTERR_OUT_OF_RANGE},
      {"quelt_trackfind_option_audio_suitability_threshold", "0.0", QUELTERR_OUT_OF_RANGE},
      {"quelt_trackfind_option_audio_suitability_threshold", "1.0001", QUELTERR_OUT_OF_RANGE},
      {"quelt_trackfind_option_audio_suitability_threshold", "0.5", 0},
      {"quelt_trackfind_option_audio_suitability_threshold", "1", 0},
      {"quelt_trackfind_option_audio_quality", "QUELT_TRACKFIND_AUDIO_QUALITY_WEAKBITS_4", 0},
      {"quelt_trackfind_option_audio_quality", "quelt_trackfind_audio_quality_weakbits_3",
       QUELTERR_BAD_VALUE},
      {"quelt_trackfind_option_audio_quality", "quelt_trackfind_audio_quality_weakbits_15",
       QUELTERR_BAD_VALUE},
      {"quelt_trackfind_option_audio_duration", "quelt_trackfind_audio_duration_9secs", 0},
      {"quelt_trackfind_option_audio_duration", "quelt_trackfind_audio_duration_2secs",
       QUELTERR_BAD_VALUE},
      {"quelt_trackfind_preferred_lang", "German", 0},
      {"quelt_trackfind_preferred_lang", "xx-nowhere", QUELTERR_BAD_VALUE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + "=" + row.value);
    std::string before = get(row.key);
    EXPECT_EQ(set(row.key, row.value), row.result);
    EXPECT_EQ(get(row.key), row.result == 0 ? row.value : before) << "a refusal changes nothing";
  }
}

TEST_F(QueryOptionsTest, SomeKeysCanBeSetButNotRead) {
  for (const char* key :
       {"quelt_trackfind_option_enable_sortable", "quelt_queryopt_network_intf",
        "quelt_queryopt_service_url", "quelt_trackfind_option_inline_image_size",
        "quelt_trackfind_option_search_preset", "quelt_trackfind_option_output",
        "quelt_trackfind_option_additional_credits", "quelt_trackfind_option_enable_full_result",
        "quelt_trackfind_option_all_text_results"}) {
    EXPECT_EQ(set(key, "1"), 0u) << key;
    // The refused read must also leave the caller's pointer alone, even though the set just
    // succeeded.
    EXPECT_EQ(get(key, QUELTERR_INVALID_ARG), "untouched") << key;
  }
}

TEST_F(QueryOptionsTest, UnknownAndMissingKeys) {
  EXPECT_EQ(set("quelt_trackfind_option_no_such_thing", "1"), QUELTERR_INVALID_ARG);
  EXPECT_STREQ(last_error()->message, "Invalid option for 'quelt_trackfind_option_no_such_thing'");
  EXPECT_STREQ(last_error()->api_name, "quelt_trackfind_query_option_set");
  EXPECT_EQ(set("", "1"), QUELTERR_INVALID_ARG);
  EXPECT_EQ(set(nullptr, "1"), QUELTERR_INVALID_ARG);
  EXPECT_EQ(get("quelt_trackfind_option_no_such_thing", QUELTERR_INVALID_ARG), "untouched");
  // The key is a readable one, so the null output pointer alone causes the refusal.
  EXPECT_EQ(quelt_trackfind_query_option_get(q_, QUELT_TRACKFIND_SINGLE_RESULT, nullptr),
            QUELTERR_INVALID_ARG);
}

TEST_F(QueryOptionsTest, AudioQualityIsRefusedDuringAFingerprintSession) {
  auto* query = reinterpret_cast<trackfind_query*>(q_);
  int session = 0;
  // Any non-null pointer marks a session as begun here; the local int is only an address.
  query->fp_session = reinterpret_cast<quelt_dsp_fp_session>(&session);
  EXPECT_EQ(set("quelt_trackfind_option_audio_quality", "quelt_trackfind_audio_quality_weakbits_8"),
            QUELTERR_CALL_ORDER);
  EXPECT_STREQ(last_error()->message, "Audio quality can not be set after audio processing has begun.");
  // Cleared before the test body ends, since teardown releases the query after the local has gone
  // out of scope.
  query->fp_session = nullptr;
}

TEST_F(QueryOptionsTest, AllocationFailureSweepOverOptionSet) {
  // Fails the first allocation, then the second, and so on, until a pass ends with no failure
  // triggered. If a set made two allocations, passes 1 and 2 would hit and pass 3 would end the
  // loop.
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation #" + std::to_string(n));
    // Created before the failure is armed, so the count covers only allocations made by the set.
    quelt_trackfind_query_handle q = new_query();
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = quelt_trackfind_query_option_set(q, "quelt_trackfind_option_enable_xids", "1");
    bool hit = quelt_manager_mem_fail_hit();
    // Disarmed before the retry and the release, so neither can meet the injected failure.
    quelt_manager_mem_fail_nth(0);
    auto* query = reinterpret_cast<trackfind_query*>(q);
    if (rc != 0) {
      EXPECT_EQ(rc, QUELTERR_NO_MEMORY);
      EXPECT_EQ(query->data_flags, 0u) << "a failed set changes nothing";
      /* The query stays usable. */
      EXPECT_EQ(quelt_trackfind_query_option_set(q, "quelt_trackfind_option_enable_xids", "1"), 0u);
    }
    // Holds on both paths: the first set worked, or the retry did.
    EXPECT_EQ(query->data_flags, bit(49));
    EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
    if (!hit) break;
    // Bounds the sweep, so a set that keeps hitting failures ends the test instead of looping
    // forever.
    ASSERT_LT(n, 50u);
  }
}

}  // namespace
