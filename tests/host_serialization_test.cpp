// Base64 of the serialization interface and the application's encoder.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "quelt_host.h"
#include "quelt_host_interfaces.h"
#include "quelt_manager.h"
#include "quelt_manager_test.h"

namespace {

// Checks Base64 encoding and decoding through the host's serialization interface: known vectors,
// round trips, malformed text and failed allocations. The fixture starts the host and fetches the
// interface before a test, then releases it, stops the host and expects no live allocations. Tests
// therefore have to free the buffers they are given.
constexpr quelt_error_t kInvalidFormat = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_FORMAT);

class SerializationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(quelt_manager_start(&mgr_), 0u);
    const void* iface = nullptr;
    ASSERT_EQ(mgr_->interface_get(QUELT_IFACE_SERIALIZATION, 0, 0, &iface), 0u);
    s_ = static_cast<const quelt_serialization_interface*>(iface);
  }
  void TearDown() override {
    // Disarms a failure that a test may have left armed, so that it cannot strike during the
    // release and the stop.
    quelt_manager_mem_fail_nth(0);
    s_->interface_release(s_);
    EXPECT_EQ(quelt_manager_stop(), 0u);
    EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
  }
  const quelt_manager_handle* mgr_ = nullptr;
  const quelt_serialization_interface* s_ = nullptr;
};

// The test vectors of RFC 4648, section 10, both ways.
TEST_F(SerializationTest, KnownVectorsBothWays) {
  const char* rows[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                           {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                           {"foobar", "Zm9vYmFy"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    char* text = nullptr;
    ASSERT_EQ(quelt_manager_serial_encode(row[0], static_cast<uint32_t>(strlen(row[0])), &text), 0u);
    EXPECT_STREQ(text, row[1]);
    quelt_manager_serial_free(text);
    uint8_t* bytes = nullptr;
    // No row has 99 bytes, so a match proves that the decoder wrote the length, including 0 for
    // the empty text.
    uint32_t length = 99;
    ASSERT_EQ(s_->serial_decode(row[1], &bytes, &length), 0u);
    EXPECT_EQ(length, strlen(row[0]));
    EXPECT_STREQ(reinterpret_cast<char*>(bytes), row[0]) << "bytes end in a NUL";
    EXPECT_EQ(s_->serial_free(bytes), 0u);
  }
}

TEST_F(SerializationTest, EveryByteValueRoundTrips) {
  uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(255 - i);
  for (uint32_t len : {1u, 2u, 3u, 254u, 255u, 256u}) {
    char* text = nullptr;
    ASSERT_EQ(s_->serial_encode(all, len, &text), 0u);
    // Each started group of three bytes gives four characters: 254 and 255 bytes both give 340,
    // 256 bytes give 344.
    EXPECT_EQ(strlen(text), (len + 2) / 3 * 4);
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(s_->serial_decode(text, &bytes, &length), 0u);
    ASSERT_EQ(length, len);
    EXPECT_EQ(memcmp(bytes, all, len), 0);
    s_->serial_free(bytes);
    s_->serial_free(text);
  }
}

TEST_F(SerializationTest, MalformedTextIsRefused) {
  // The rows cover missing padding, padding in the wrong place, whitespace, a character outside
  // the alphabet, and data or padding after a complete text.
  const char* rows[] = {"Zg",   "Zg=",  "Z===", "====", "Zm9v\n", "Zm 9v",
                        "Zm9-", "Zg==Zg==", "=Zg=", "Zm=v", "Zm9vYmFy="};
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    uint8_t* bytes = nullptr;
    // The 7 is a marker: a refused text must leave both outputs as they were.
    uint32_t length = 7;
    EXPECT_EQ(s_->serial_decode(text, &bytes, &length), kInvalidFormat);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 7u);
  }
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(s_->serial_decode(nullptr, &bytes, &length),
            QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG));
}

TEST_F(SerializationTest, AllocationFailureLeavesOutputsUntouched) {
  quelt_manager_mem_fail_nth(1);
  char* text = nullptr;
  EXPECT_EQ(s_->serial_encode("abc", 3, &text), QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY));
  EXPECT_EQ(text, nullptr);
  quelt_manager_mem_fail_nth(1);
  uint8_t* bytes = nullptr;
  // The null length is refused before anything is allocated, so the armed failure stays pending
  // and strikes the next decode.
  EXPECT_EQ(s_->serial_decode("YWJj", &bytes, nullptr), QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG));
  uint32_t length = 5;
  EXPECT_EQ(s_->serial_decode("YWJj", &bytes, &length), QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY));
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, 5u);
}

}  // namespace
