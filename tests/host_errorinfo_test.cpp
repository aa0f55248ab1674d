// Per-thread error records.
#include <gtest/gtest.h>

#include <thread>

#include "quelt_host.h"
#include "quelt_host_interfaces.h"
#include "quelt_manager.h"

namespace {

// These tests write an error record and read it back through quelt_manager_errorinfo_get. A record
// belongs to the thread that set it, holds its own copies of the texts, and is replaced as a whole
// by the next set, so a null text clears the earlier one. The second test reaches the setters
// through the manager's interface table and checks how a message is made from a format and one
// argument.
TEST(HostErrorinfo, RecordsCopiesPerThread) {
  char api[] = "quelt_trackfind_query_create";
  char message[] = "given manager handle was null";
  ASSERT_EQ(host_errorinfo_set(0x90810001u, 0x90050001u, api, message), 0u);
  api[0] = message[0] = 'X';  // the record holds its own copies
  const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
  EXPECT_EQ(info->code, 0x90810001u);
  EXPECT_EQ(info->source_code, 0x90050001u);
  EXPECT_STREQ(info->api_name, "quelt_trackfind_query_create");
  EXPECT_STREQ(info->message, "given manager handle was null");

  // Joined at once, so the other thread's record is already written when this thread checks that
  // its own is unchanged.
  std::thread([] {
    const quelt_manager_errorinfo* other = quelt_manager_errorinfo_get();
    EXPECT_EQ(other->code, 0u) << "a fresh thread reads all zero";
    EXPECT_EQ(other->api_name, nullptr);
    host_errorinfo_set(0x10810003u, 0x10810003u, nullptr, "other thread");
  }).join();
  EXPECT_EQ(quelt_manager_errorinfo_get()->code, 0x90810001u);

  ASSERT_EQ(host_errorinfo_set(0u, 0u, "quelt_trackfind_initialize", nullptr), 0u);
  info = quelt_manager_errorinfo_get();
  EXPECT_EQ(info->code, 0u);
  EXPECT_EQ(info->message, nullptr) << "no message clears the old one";
  EXPECT_STREQ(info->api_name, "quelt_trackfind_initialize");
}

struct FormatCase {
  const char* format;
  const char* argument;
  const char* message;
};

TEST(HostErrorinfo, FormattedSubstitutesOnlyTheFirstPercentS) {
  const quelt_manager_handle* mgr = nullptr;
  ASSERT_EQ(quelt_manager_start(&mgr), 0u);
  const void* iface = nullptr;
  ASSERT_EQ(mgr->interface_get(QUELT_IFACE_ERRORINFO, 0, 0, &iface), 0u);
  auto* ei = static_cast<const quelt_errorinfo_interface*>(iface);
  // A null argument fills the hole with empty text. A %s that arrives inside the argument is not
  // expanded again, and other percent signs pass through as they are.
  const FormatCase cases[] = {
      {"Invalid option for '%s'", "quelt_x", "Invalid option for 'quelt_x'"},
      {"%s", "%d %n %s", "%d %n %s"},  // the argument is data
      {"100% sure: %s %s", "a", "100% sure: a %s"},
      {"no hole", "a", "no hole"},
      {"[%s]", nullptr, "[]"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_EQ(ei->errorinfo_set_formatted(0x90810001u, 0x90810001u, "api", c.format, c.argument), 0u);
    EXPECT_STREQ(quelt_manager_errorinfo_get()->message, c.message);
  }
  ASSERT_EQ(ei->errorinfo_set(0x9081000Au, 0x9002000Au, nullptr, "m"), 0u);
  EXPECT_EQ(quelt_manager_errorinfo_get()->api_name, nullptr);
  EXPECT_STREQ(quelt_manager_errorinfo_get()->message, "m");
  // The interface is given back before the manager that supplied it stops.
  ei->interface_release(iface);
  EXPECT_EQ(quelt_manager_stop(), 0u);
}

}  // namespace
