/*
 * What a lookup provider receives for each kind of input and option: the
 * request, its data keys and values, request options and lookup options.
 */
#include <string.h>

#include <string>
#include <vector>

#include "find_fixture.h"
#include "query.h"

namespace {

using Strings = std::vector<std::string>;

// Runs the public find functions against a scripted provider and checks the request that reaches
// it, not the answer. SetUp makes a query and scripts a reply without matches; a test then sets
// inputs and options and calls run(), which performs the find and returns the recorded request.
// The static helpers turn the recorded data and options into "key=value" lists, so a comparison
// covers order and repeats as well as content. The query belongs to the fixture and is released in
// TearDown, with its result checked.
class LookupRequestsTest : public FindTest {
 protected:
  void SetUp() override {
    // Must come first: the lines below use the provider that the base fixture prepares.
    FindTest::SetUp();
    q_ = new_query();
    provider_->answer = [](const RecordedRequest& r) {
      // The response context has to suit the kind of request. Albums are the fallback, so a new
      // request type needs its own branch here.
      const char* context = r.type == "quelt_lookup_type_lyric"    ? "quelt_ctx_response_lyric"
                            : r.type == "quelt_lookup_type_track" ? "quelt_ctx_response_track"
                            : r.type == "quelt_lookup_type_text_match" ? "quelt_ctx_response_match"
                                                                       : "quelt_ctx_response_album";
      return answers::response(context, "quelt_result_no_matches");
    };
  }
  void TearDown() override {
    // The query goes before the base fixture takes down what it was created on.
    EXPECT_EQ(quelt_trackfind_query_release(q_), 0u);
    FindTest::TearDown();
  }
  /* Runs a find and returns the request the provider saw. */
  const RecordedRequest& run(quelt_error_t (*find)(quelt_trackfind_query_handle, quelt_kob_handle*),
                             quelt_error_t expected = 0) {
    quelt_kob_handle response = nullptr;
    EXPECT_EQ(find(q_, &response), expected);
    // Only the recorded request matters to the callers, so the response is given back at once.
    quelt_manager_kob_release(response);
    // Static, so that the returned reference stays valid when nothing was recorded; the test then
    // fails on the check below instead of reading through a null pointer.
    static const RecordedRequest none;
    const RecordedRequest* r = ScriptedProvider::active->request();
    EXPECT_NE(r, nullptr);
    return r ? *r : none;
  }
  /* The data keys of a request other than the range. */
  static Strings data_keys(const RecordedRequest& r) {
    Strings keys;
    for (const auto& [k, v] : r.data) {
      // Searching backwards from position 0 can only succeed at the very start, so this tests for
      // the prefix. The range is left out because most lookups send it and it has its own test.
      if (k.rfind("quelt_lookup_data_result_range_", 0) != 0) keys.push_back(k + "=" + v);
    }
    return keys;
  }
  static Strings option_keys(const RecordedRequest& r) {
    Strings keys;
    // Repeated keys are kept, because an option can be sent twice with different values.
    for (const auto& [k, v] : r.options) keys.push_back(k + "=" + v);
    return keys;
  }

  quelt_trackfind_query_handle q_ = nullptr;
};

// The plainest request, with a TOC and no options; it fixes the type, id, tag and flag that the
// other kinds can be compared with.
TEST_F(LookupRequestsTest, TocRequest) {
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 18072 32800"), 0u);
  const RecordedRequest& r = run(quelt_trackfind_query_find_albums);
  EXPECT_EQ(r.type, "quelt_lookup_type_album");
  EXPECT_EQ(r.id, "TFD_1");
  EXPECT_EQ(r.tag, "tfd");
  EXPECT_EQ(r.flag, 0u);
  EXPECT_EQ(data_keys(r), Strings{"quelt_lookup_data_toc=150 18072 32800"});
  // Without range options the first ten results are asked for.
  EXPECT_EQ(ScriptedProvider::values(r.data, "quelt_lookup_data_result_range_start"), Strings{"1"});
  EXPECT_EQ(ScriptedProvider::values(r.data, "quelt_lookup_data_result_range_end"), Strings{"10"});
  EXPECT_EQ(ScriptedProvider::values(r.options, "quelt_lookup_option_full_result"), Strings{"1"})
      << "a query without options has no option mapping";
  EXPECT_EQ(provider_->executes, 1u);
  // One find means one execute, and what the provider handed out must also be released exactly
  // once.
  EXPECT_EQ(provider_->releases, 1u);
  EXPECT_EQ(provider_->executed_user, user_);
}

// The fingerprint adds to the TOC and does not replace it. The TOC has to come first in the data.
TEST_F(LookupRequestsTest, TocWithFingerprintDataSendsBoth) {
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_fp_data(q_, "ARV-DATA", QUELT_TRACKFIND_FP_FILE), 0u);
  const RecordedRequest& r = run(quelt_trackfind_query_find_albums);
  EXPECT_EQ(data_keys(r), (Strings{"quelt_lookup_data_toc=150 300", "quelt_lookup_data_arv_querydata=ARV-DATA"}));
}

TEST_F(LookupRequestsTest, TextFieldsInTheirOrder) {
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_TITLE, "Blue Road"), 0u);
  // An empty text counts as not set, so the composer must not appear in the request that follows.
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_COMPOSER, ""), 0u);
  EXPECT_EQ(data_keys(run(quelt_trackfind_query_find_tracks)), Strings{"quelt_lookup_data_track_title=Blue Road"});

  // The title set earlier stays in the query and takes part in the second request.
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ARTIST, "Ana"), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ALBUM, "Sea"), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_COMPOSER, "Bo"), 0u);
  const RecordedRequest& r = run(quelt_trackfind_query_find_matches);
  EXPECT_EQ(r.type, "quelt_lookup_type_text_match");
  // The order is fixed and does not follow the order of the calls above. The one artist text is
  // sent twice, as album artist and as track artist, so that it can match in either role.
  EXPECT_EQ(data_keys(r), (Strings{"quelt_lookup_data_album_artist=Ana", "quelt_lookup_data_album_title=Sea",
                                   "quelt_lookup_data_track_artist=Ana", "quelt_lookup_data_track_title=Blue Road",
                                   "quelt_lookup_data_composer=Bo"}));
}

TEST_F(LookupRequestsTest, LyricRequestFallsBackToTheLyricField) {
  // Clears the title, which leaves the lyric field to supply the lyric title. The fragment keeps
  // its own key and never takes that place.
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_TITLE, ""), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_LYRIC, "Night Song"), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_FRAGMENT, "under the bridge"), 0u);
  const RecordedRequest& r = run(quelt_trackfind_query_find_lyrics);
  EXPECT_EQ(r.type, "quelt_lookup_type_lyric");
  EXPECT_EQ(data_keys(r), (Strings{"quelt_lookup_data_lyric_title=Night Song",
                                   "quelt_lookup_data_lyric_fragment=under the bridge"}));
}

TEST_F(LookupRequestsTest, PresetTextGoesFirstWithItsOption) {
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_SEARCH_PRESET, "P1"), 0u);
  // The find ends with an error, yet a request with the preset option has already been recorded,
  // so the option is set before the lack of data is noticed.
  const RecordedRequest& r = run(quelt_trackfind_query_find_albums, QUELTERR_NO_INPUT);
  EXPECT_EQ(ScriptedProvider::values(r.options, "quelt_lookup_option_preset"), Strings{"P1"})
      << "the preset wins over the TOC; without text fields it has no data";
}

TEST_F(LookupRequestsTest, ResultRanges) {
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ALBUM, "Sea"), 0u);
  struct Row {
    const char* start;
    const char* size;
    const char* sent_start;
    const char* sent_end;
  };
  // The end sent is start + size - 1, with 1 and 10 as defaults. A start of 21 and a size of 5
  // give 25; a start of 3 alone gives 3 + 10 - 1 = 12. A null pointer leaves that option unset.
  const Row rows[] = {{nullptr, nullptr, "1", "10"}, {"21", "5", "21", "25"}, {"3", nullptr, "3", "12"}};
  for (const Row& row : rows) {
    // A new query for each row, since options stay with a query and the size of one row would
    // otherwise carry over to the next.
    quelt_trackfind_query_handle q = new_query();
    ASSERT_EQ(quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ALBUM, "Sea"), 0u);
    if (row.start) {
      ASSERT_EQ(quelt_trackfind_query_option_set(q, QUELT_TRACKFIND_RESULT_RANGE_START, row.start), 0u);
    }
    if (row.size) {
      ASSERT_EQ(quelt_trackfind_query_option_set(q, QUELT_TRACKFIND_RESULT_RANGE_SIZE, row.size), 0u);
    }
    quelt_kob_handle response = nullptr;
    ASSERT_EQ(quelt_trackfind_query_find_albums(q, &response), 0u);
    quelt_manager_kob_release(response);
    const RecordedRequest* r = ScriptedProvider::active->request();
    EXPECT_EQ(ScriptedProvider::values(r->data, "quelt_lookup_data_result_range_start"), Strings{row.sent_start});
    EXPECT_EQ(ScriptedProvider::values(r->data, "quelt_lookup_data_result_range_end"), Strings{row.sent_end});
    EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
  }
}

TEST_F(LookupRequestsTest, DataFlagsAndOptionMapping) {
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ALBUM, "Sea"), 0u);
  // Set in a different order from the one expected below, so the test also shows that the mapping
  // has an order of its own.
  const char* const settings[][2] = {
      {QUELT_TRACKFIND_OPTION_ENABLE_SORTABLE, "1"},  {QUELT_TRACKFIND_OPTION_ENABLE_CONTENT, "1"},
      {QUELT_TRACKFIND_OPTION_ENABLE_XIDS, "1"},      {QUELT_TRACKFIND_OPTION_ENABLE_DSP, "1"},
      {QUELT_TRACKFIND_OPTION_ADDITIONAL_CREDITS, "false"},
      {QUELT_TRACKFIND_PREFERRED_LANG, "German"},     {QUELT_TRACKFIND_SINGLE_RESULT, "true"},
      {QUELT_TRACKFIND_RESULT_PREFER_COVERART, "1"},  {QUELT_TRACKFIND_OPTION_ENABLE_FULL_RESULT, "0"},
      {QUELT_TRACKFIND_OPTION_INLINE_IMAGE_SIZE, "300"},
  };
  for (const auto& s : settings) ASSERT_EQ(quelt_trackfind_query_option_set(q_, s[0], s[1]), 0u) << s[0];
  const RecordedRequest& r = run(quelt_trackfind_query_find_albums);
  // One setting can become several options: the DSP setting yields both the sonic and the playlist
  // option. Full result appears twice, first as 1 and last as the caller's 0, and their order must
  // be kept for a provider that lets the later value win.
  EXPECT_EQ(option_keys(r), (Strings{
                                "quelt_lookup_option_xids=1", "quelt_lookup_option_content=1",
                                "quelt_lookup_option_sortable=1", "quelt_lookup_option_sonic=1",
                                "quelt_lookup_option_playlist=1", "quelt_lookup_option_full_result=1",
                                "quelt_lookup_option_language=German",
                                "quelt_lookup_option_inline_image_size=300",
                                "quelt_lookup_option_result_prefercover=1",
                                "quelt_lookup_option_full_result=0",
                            }))
      << "prefer-coverart wins over single result; false additional credits send nothing";

  // Any value that does not mean false is passed on as written, so "yes" arrives as "yes" and is
  // not turned into "1".
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_ADDITIONAL_CREDITS, "yes"), 0u);
  EXPECT_EQ(ScriptedProvider::values(run(quelt_trackfind_query_find_albums).options,
                                     "quelt_lookup_option_additionalcredits"),
            Strings{"yes"});
}

TEST_F(LookupRequestsTest, LookupModeLocaleAndServiceOptions) {
  // Offers more capabilities than the fixture's provider, so that every lookup mode in the table
  // finds a provider to answer it.
  ScriptedProvider everywhere(manager_, kOnlineAll | 0x02 | 0x08);
  everywhere.answer = provider_->answer;
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  struct Row {
    const char* mode;
    const char* option;
    const char* value;
  };
  // The online modes differ only in the cache option they send, the managed mode names a subsystem
  // instead, and the local mode sends neither.
  const Row rows[] = {
      {QUELT_LOOKUPMODE_ONLINE, "quelt_lookup_option_cache_usage", "quelt_lookup_option_value_cache_default"},
      {QUELT_LOOKUPMODE_ONLINE_NOCACHE, "quelt_lookup_option_cache_usage", "quelt_lookup_option_value_nocache"},
      {QUELT_LOOKUPMODE_ONLINE_NORCACHE, "quelt_lookup_option_cache_usage", "quelt_lookup_option_value_cache_skip_read"},
      {QUELT_LOOKUPMODE_ONLINE_CACHEONLY, "quelt_lookup_option_cache_usage", "quelt_lookup_option_value_cache_only"},
      {QUELT_LOOKUPMODE_MANAGED, "quelt_lookup_option_managed_subsystem", "_quelt_trackfind_lookupresponse_interface"},
      {QUELT_LOOKUPMODE_LOCAL, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    // Setting the option again replaces the former mode, so a single query can serve for all rows.
    ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_QUERYOPT_LOOKUP_MODE, row.mode), 0u);
    const RecordedRequest& r = run(quelt_trackfind_query_find_albums);
    Strings cache = ScriptedProvider::values(r.options, "quelt_lookup_option_cache_usage");
    Strings managed = ScriptedProvider::values(r.options, "quelt_lookup_option_managed_subsystem");
    // Counting both keys together shows that a mode sends its own option and nothing left over
    // from the row before.
    EXPECT_EQ(cache.size() + managed.size(), row.option ? 1u : 0u);
    if (row.option) {
      EXPECT_EQ(ScriptedProvider::values(r.options, row.option), Strings{row.value});
    }
  }

  quelt_locale_handle locale = nullptr;
  ASSERT_EQ(quelt_manager_locale_create("quelt_locale_music", "fr", "CA", &locale), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_locale(q_, locale), 0u);
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_QUERYOPT_SERVICE_URL, "http://127.0.0.1:9"), 0u);
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_QUERYOPT_NETWORK_INTF, "lo"), 0u);
  const RecordedRequest& r = run(quelt_trackfind_query_find_albums);
  const char* language = nullptr;
  // The expected language is resolved by the manager from the same "fr" that made the locale, so
  // the test does not depend on how the language is written.
  ASSERT_EQ(quelt_manager_language_resolve("fr", &language), 0u);
  EXPECT_EQ(ScriptedProvider::values(r.options, "quelt_lookup_option_locale_language"), Strings{language});
  EXPECT_EQ(ScriptedProvider::values(r.options, "quelt_lookup_option_locale_region"), Strings{"CA"});
  // The service address and the network interface describe the connection, not the question, so
  // they go to the provider as lookup options and not as request options.
  EXPECT_EQ(everywhere.lookup_options, (Pairs{{"quelt_lookup_option_serviceurl", "http://127.0.0.1:9"},
                                              {"quelt_lookup_option_networkintf", "lo"}}));
  // Compared by handle: the provider must be given the very locale that was set on the query. It
  // is released only after this check.
  EXPECT_EQ(everywhere.executed_locale, locale);
  quelt_manager_locale_release(locale);
}

TEST_F(LookupRequestsTest, IdentifierForms) {
  // Identifier lookups with tags need a provider that declares this capability, so it is added
  // before the first find.
  provider_->capabilities = QUELT_LOOKUP_CAPABILITY_ID_TAGS;
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, const char*>> values;
    Strings sent;
  };
  // An identifier with a tag becomes two data entries, the identifier first; the other form stands
  // alone.
  const Row rows[] = {
      {"tui with tag", {{"quelt_val_tui", "T1"}, {"quelt_val_tui_tag", "TAG"}},
       {"quelt_lookup_data_tui=T1", "quelt_lookup_data_tui_tag=TAG"}},
      {"qeuid", {{"quelt_val_qeuid", "0100000000000ABC"}}, {"quelt_lookup_data_qeuid=0100000000000ABC"}},
      {"mui with media id", {{"_sdkmgr_val_mui", "M7"}, {"_sdkmgr_val_muitag", "MEDIA"}},
       {"quelt_lookup_data_mui=M7", "quelt_lookup_data_media_id=MEDIA"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The album also has a title and an artist. Neither may show up in the request data, since an
    // identifier takes precedence over text.
    quelt_kob_handle album = answers::titled("quelt_ctx_album", "Sea", "Ana");
    for (const auto& [k, v] : row.values) answers::with(album, k, v);
    ASSERT_EQ(quelt_trackfind_query_set_kob(q_, album), 0u);
    const RecordedRequest& r = run(quelt_trackfind_query_find_albums);
    EXPECT_EQ(data_keys(r), row.sent);
    // The source object travels beside the data under its own key, and it must be the same object
    // that was set, not a copy.
    EXPECT_EQ(r.kob, album);
    EXPECT_EQ(r.kob_key, "quelt_lookup_data_source_kob");
    EXPECT_TRUE(ScriptedProvider::values(r.data, "quelt_lookup_data_result_range_start").empty())
        << "identifier lookups send no range";
    // Held until here because the recorded request is compared with this handle.
    quelt_manager_kob_release(album);
  }
}

TEST_F(LookupRequestsTest, StreamFingerprintRequest) {
  // Stores ordinary file fingerprint data first; the lines below then turn it into a stream
  // fingerprint inside the query's own input set.
  ASSERT_EQ(quelt_trackfind_query_set_fp_data(q_, "FPX", QUELT_TRACKFIND_FP_FILE), 0u);
  trackfind_input_set* inputs = reinterpret_cast<trackfind_query*>(q_)->inputs;
  // The old kind is owned by the input set, so it is freed before its pointer is overwritten.
  mem_free(inputs->fp_kind);
  // Allocated with mem_alloc because the field is released with mem_free, as the line above does.
  // The size of the string literal includes its terminating zero.
  inputs->fp_kind = static_cast<char*>(mem_alloc(sizeof QUELT_TRACKFIND_FP_3STREAM));
  memcpy(inputs->fp_kind, QUELT_TRACKFIND_FP_3STREAM, sizeof QUELT_TRACKFIND_FP_3STREAM);
  // Five letters and the terminating zero make 6 bytes; the version below needs 3 + 1 = 4.
  inputs->fp_algorithm = static_cast<char*>(mem_alloc(6));
  memcpy(inputs->fp_algorithm, "QEFPX", 6);
  inputs->fp_algorithm_version = static_cast<char*>(mem_alloc(4));
  memcpy(inputs->fp_algorithm_version, "1.1", 4);
  const RecordedRequest& r = run(quelt_trackfind_query_find_tracks);
  // Stream fingerprints use a tag and a flag of their own, where a TOC request has "tfd" and 0.
  EXPECT_EQ(r.tag, "audio-block");
  EXPECT_EQ(r.flag, 1u);
  EXPECT_EQ(data_keys(r), (Strings{"quelt_lookup_data_fpx_algname=QEFPX", "quelt_lookup_data_fpx_algver=1.1",
                                   "quelt_lookup_data_fpx_querydata=FPX"}));
}

TEST_F(LookupRequestsTest, NoProviderForTheKind) {
  ScriptedProvider text_only(manager_, 0x11 | 0x2000);
  provider_.reset();
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  quelt_kob_handle response = nullptr;
  /* Registrations stay with the manager: the first provider still answers
   * TOC masks, so ask for one nobody offers. */
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_MANAGED), 0u);
  // The search for a provider fails before any request is made, so the caller gets a plain "not
  // available" error.
  EXPECT_EQ(quelt_trackfind_query_find_albums(q_, &response), QUELTERR_NOT_AVAILABLE);
  // The message names the kind of query that could not be served, and the error also records the
  // public function that was called.
  EXPECT_STREQ(last_error()->message, "No lookup interface that supports TOC queries.");
  EXPECT_STREQ(last_error()->api_name, "quelt_trackfind_query_find_albums");
  // A failed find must leave the caller's handle null, so there is nothing to release.
  EXPECT_EQ(response, nullptr);
}

}  // namespace
