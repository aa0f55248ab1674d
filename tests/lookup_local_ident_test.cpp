// Identifier lookups (TUI with tag, MUI with media id, qeuid, revision
// check) and the request options that change an answer.
#include "lookup_local_fixture.h"

namespace lookup_local_test {
namespace {

constexpr const char* kAlbum = "quelt_lookup_type_album";
constexpr const char* kTrack = "quelt_lookup_type_track";

// One row is one request named TFD_1, made from type and data. An empty found means that no title
// may come back, and an empty tracks skips the checks on the album's contents, as the track rows
// need.
struct IdCase {
  const char* name;
  const char* type;
  Pairs data;
  const char* code;
  const char* found;  /* album or track titles */
  const char* tracks; /* number of tracks of the first album, or "" */
};

// Several rows differ in one value only, so that value must decide the answer. TUI 1001 is found
// with tag TA but not with XX, and the same album is returned whole for revision 2 but withheld
// for revision 3, with a response code that differs from a plain miss.
const IdCase kCases[] = {
    {"tui", kAlbum, {{"quelt_lookup_data_tui", "1003"}}, "quelt_result_single_match", "Café Crème", "2"},
    {"tui_with_tag",
     kAlbum,
     {{"quelt_lookup_data_tui", "1001"}, {"quelt_lookup_data_tui_tag", "TA"}},
     "quelt_result_single_match",
     "Harbour Lights",
     "3"},
    {"tui_with_wrong_tag",
     kAlbum,
     {{"quelt_lookup_data_tui", "1001"}, {"quelt_lookup_data_tui_tag", "XX"}},
     "quelt_result_no_matches",
     "",
     ""},
    {"mui_with_media_id",
     kAlbum,
     {{"quelt_lookup_data_mui", "9001"}, {"quelt_lookup_data_media_id", "MA"}},
     "quelt_result_single_match",
     "Harbour Lights",
     "3"},
    {"mui_with_wrong_media_id",
     kAlbum,
     {{"quelt_lookup_data_mui", "9001"}, {"quelt_lookup_data_media_id", "MB"}},
     "quelt_result_no_matches",
     "",
     ""},
    {"album_qeuid",
     kAlbum,
     {{"quelt_lookup_data_qeuid", "0100000000000008"}},
     "quelt_result_single_match",
     "The Complete Harbour Lights",
     "5"},
    {"track_qeuid_as_album",
     kAlbum,
     {{"quelt_lookup_data_qeuid", "0a00000000000031"}},
     "quelt_result_single_match",
     "Café Crème",
     "2"},
    {"track_tui_as_track",
     kTrack,
     {{"quelt_lookup_data_tui", "2011"}},
     "quelt_result_single_match",
     "Harbour Lights",
     ""},
    {"album_tui_as_tracks",
     kTrack,
     {{"quelt_lookup_data_tui", "1003"}},
     "quelt_result_single_match",
     "Café crème | Où va la marée ?",
     ""},
    {"unknown_qeuid", kAlbum, {{"quelt_lookup_data_qeuid", "0100000000000999"}}, "quelt_result_no_matches", "", ""},
    {"same_revision",
     kAlbum,
     {{"quelt_lookup_data_tui", "1001"}, {"quelt_lookup_data_rev", "3"}},
     "quelt_result_no_new_rev",
     "",
     ""},
    {"older_revision",
     kAlbum,
     {{"quelt_lookup_data_tui", "1001"}, {"quelt_lookup_data_rev", "2"}},
     "quelt_result_single_match",
     "Harbour Lights",
     "3"},
};

class IdCaseTest : public LocalProviderTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(IdCaseTest, Answers) {
  const IdCase& c = GetParam();
  Kob r = one({c.type, "TFD_1", c.data});
  ASSERT_TRUE(r);
  EXPECT_EQ(value(r.get(), "_sdkmgr_val_response_code"), c.code);
  // The type is a C string, so it is compared by content. The key chosen here must suit the type,
  // since it selects which children of the response are listed.
  const char* key = strcmp(c.type, kAlbum) == 0 ? "quelt_ctx_album!" : "quelt_ctx_track!";
  EXPECT_EQ(displays(r.get(), key), c.found);
  // Tests the first character, which is the terminator for an empty string. The count is compared
  // as text because the row stores it so.
  if (*c.tracks) {
    Kob album = child(r.get(), key);
    EXPECT_EQ(std::to_string(child_count(album.get(), "quelt_ctx_track!")), c.tracks);
    EXPECT_EQ(value(album.get(), "quelt_val_full_result"), "1");
  }
}

INSTANTIATE_TEST_SUITE_P(Identifiers, IdCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IdCase>& i) { return std::string(i.param.name); });

using IdTest = LocalProviderTest;

TEST_F(IdTest, ProviderTakesIdentifierTags) {
  uint32_t bits = 0;
  ASSERT_EQ(iface_->lookup_get_capabilities(iface_, &bits), 0u);
  // Compares the whole mask, so a provider that gains another capability fails here until the
  // expected value is extended.
  EXPECT_EQ(bits, QUELT_LOOKUP_CAPABILITY_ID_TAGS);
}

// The ident belongs to a track while the request asks for albums. The answer must be the
// containing album, and it must point to the track in three ways: by number 2, by ident and
// through the "matching" child.
TEST_F(IdTest, TrackQeuidAsAlbumNamesTheMatchedTrack) {
  Kob r = one({kAlbum, "TFD_1", {{"quelt_lookup_data_qeuid", "0a00000000000012"}}});
  Kob album = child(r.get(), "quelt_ctx_album!");
  EXPECT_EQ(value(album.get(), "quelt_val_track_matched"), "2");
  EXPECT_EQ(value(album.get(), "quelt_val_track_matched_ident"), "0a00000000000012");
  EXPECT_EQ(display(child(album.get(), "quelt_ctx_track!matching").get()), "Salt on the Window");
}

// Options that add parts of the album answer: each row names the option
// and a value that is present only with it.
struct OptionCase {
  const char* option;
  const char* path; /* "value" on the album, or "child/value" */
  const char* expected;
};

const OptionCase kOptions[] = {
    {"quelt_lookup_option_record_label_data", "quelt_val_label", "Lantern Records"},
    {"quelt_lookup_option_xids", "quelt_ctx_xid!/quelt_val_xid_value", "SF-1"},
    {"quelt_lookup_option_alternates", "quelt_ctx_title!alt/quelt_val_display", "Lumières du port"},
    {"quelt_lookup_option_sortable", "quelt_ctx_artist!/quelt_ctx_name!off/quelt_val_sortable", "Harbour Lights, The"},
    {"quelt_lookup_option_globalids", "quelt_ctx_artist!/quelt_ctx_name!off/quelt_val_globalid", "G-HL"},
};

class OptionTest : public LocalProviderTest, public ::testing::WithParamInterface<OptionCase> {
 protected:
  // Walks the path one child at a time and reads the last part as a value.
  // "quelt_ctx_artist!/quelt_ctx_name!off/quelt_val_sortable" takes two children, then one value;
  // "quelt_val_label" has no slash and is read from the album itself.
  std::string read(quelt_kob_handle album, const std::string& path) {
    Kob holder;
    quelt_kob_handle at = album;
    size_t start = 0;
    while (true) {
      size_t slash = path.find('/', start);
      if (slash == std::string::npos) return value(at, path.substr(start).c_str());
      // The right side runs before the assignment, so holder still keeps the current parent while
      // its child is fetched. The raw handle in at must then be taken anew from holder.
      holder = child(at, path.substr(start, slash - start).c_str());
      at = holder.get();
      start = slash + 1;
    }
  }
};

TEST_P(OptionTest, AddsItsPartOnlyWhenAsked) {
  const OptionCase& c = GetParam();
  Kob without = one({kAlbum, "TFD_1", {{"quelt_lookup_data_tui", "1001"}}});
  Kob with = one({kAlbum, "TFD_1", {{"quelt_lookup_data_tui", "1001"}}, {{c.option, "1"}}});
  EXPECT_EQ(read(child(without.get(), "quelt_ctx_album!").get(), c.path), "");
  // Also proves that the path leads to a real value, so the empty result above cannot come from a
  // misspelled path.
  EXPECT_EQ(read(child(with.get(), "quelt_ctx_album!").get(), c.path), c.expected);
}

// With no name function GoogleTest numbers these tests by row, so inserting a row renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Options, OptionTest, ::testing::ValuesIn(kOptions));

}  // namespace
}  // namespace lookup_local_test
