// The module's finds through the local catalog provider: what the provider
// says about a failure reaches the application's error record.
#include <sqlite3.h>

#include <string>

#include "lookup_local_fixture.h"
#include "quelt_trackfind.h"

namespace lookup_local_test {
namespace {

// Overwrites page `page` (from 1) of the file with a pattern.
void overwrite_page(const std::string& path, int64_t page) {
  int64_t size = catalog_scalar(path, "PRAGMA page_size");
  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  fseek(f, static_cast<long>((page - 1) * size), SEEK_SET);
  std::string junk(static_cast<size_t>(size), '\x5A');
  fwrite(junk.data(), 1, junk.size(), f);
  fclose(f);
}

using ModuleThroughLocalTest = ManagerTest;

// A catalog with a page of its text index overwritten: a TOC find goes on,
// a text find fails with the provider's code in the module's package and
// the provider's message, which says what to do.
TEST_F(ModuleThroughLocalTest, ADamagedCatalogIsNamedToTheApplication) {
  TempCatalog file;
  char message[512] = {0};
  ASSERT_EQ(quelt_lookup_local_catalog_import_text(file.path(), test_catalog_json(), "test.json", message,
                                                   sizeof message),
            0u)
      << message;
  overwrite_page(file.path(), catalog_scalar(file.path(), "SELECT rootpage FROM sqlite_master WHERE name = 'album_fts_data'"));
  overwrite_page(file.path(), catalog_scalar(file.path(), "SELECT rootpage FROM sqlite_master WHERE name = 'word_posting'"));
  ASSERT_EQ(quelt_lookup_local_start(manager_, file.path()), 0u);
  ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
  quelt_user_handle user = nullptr;
  ASSERT_EQ(quelt_manager_user_create(&user), 0u);
  quelt_trackfind_query_handle q = nullptr;
  ASSERT_EQ(quelt_trackfind_query_create(user, nullptr, nullptr, &q), 0u);
  ASSERT_EQ(quelt_trackfind_query_option_set(q, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL), 0u);

  quelt_kob_handle response = nullptr;
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q, "150 15000 33000"), 0u);
  EXPECT_EQ(quelt_trackfind_query_find_albums(q, &response), 0u);
  quelt_manager_kob_release(response);
  response = nullptr;

  ASSERT_EQ(quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ALBUM, "harbour"), 0u);
  EXPECT_EQ(quelt_trackfind_query_find_albums(q, &response), QUELT_ERR(0x81, QUELT_LOOKUP_LOCAL_CODE_DAMAGED));
  EXPECT_EQ(response, nullptr);
  const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
  EXPECT_STREQ(info->api_name, "quelt_trackfind_query_find_albums");
  EXPECT_EQ(info->source_code, QUELT_ERR(0x82, QUELT_LOOKUP_LOCAL_CODE_DAMAGED));
  EXPECT_STREQ(info->message, (std::string(file.path()) +
                               ": the catalog is damaged; run `trackfind catalog check`, and rebuild it from its JSON")
                                  .c_str());

  EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
  quelt_manager_user_release(user);
  EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
  EXPECT_EQ(quelt_lookup_local_stop(), 0u);
}

}  // namespace
}  // namespace lookup_local_test
