// The growable string buffer: growth rule, caller storage, failures.
#include <gtest/gtest.h>

#include <string>

#include "corx_utils.h"
#include "quelt_manager_test.h"

namespace {

// Follows a string buffer from its caller's storage to the heap and back to empty, and checks that
// failed calls leave it alone. An append needs room for the old text, the new text and a final
// zero byte; when that does not fit, the capacity becomes twice the need. The allocation counters
// of the manager show whether memory is given back, and its failure switch forces the error paths.
TEST(StrbufTest, GrowthRule) {
  char storage[8];
  corx_strbuf buffer;
  corx_strbuf_init(&buffer, storage, sizeof storage);
  struct Step {
    const char* text;
    size_t capacity;  // after the append
    bool heap;
  } steps[] = {
      {"abc", 8, false},       // 3 + 1 fits in 8
      {"defg", 8, false},      // 7 + 1 still fits
      {"h", 18, true},         // needs 9: twice that, moved to the heap
      {"ijklmnopq", 18, true}, // needs 18: fits
      {"r", 38, true},         // needs 19
  };
  std::string expected;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    char* data = nullptr;
    ASSERT_EQ(corx_strbuf_append(&buffer, s.text, strlen(s.text), &data), 0u);
    expected += s.text;
    EXPECT_EQ(data, buffer.data);
    EXPECT_EQ(std::string(buffer.data), expected);
    EXPECT_EQ(buffer.length, expected.size());
    EXPECT_EQ(buffer.capacity, s.capacity);
    EXPECT_EQ(buffer.heap_data != 0, s.heap);
    EXPECT_EQ(buffer.data == storage, !s.heap);
  }
  corx_strbuf_free(&buffer);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.length, 0u);
}

TEST(StrbufTest, AppendChars) {
  corx_strbuf buffer;
  corx_strbuf_init(&buffer, nullptr, 0);
  // The limit counts characters, not bytes: two of them are "a" and the pair C3 A9, three bytes in
  // all, and the three-byte character after them is left out.
  ASSERT_EQ(corx_strbuf_append_chars(&buffer, "a\xC3\xA9\xE2\x82\xAC", 2), 0u);
  EXPECT_STREQ(buffer.data, "a\xC3\xA9");
  ASSERT_EQ(corx_strbuf_append_chars(&buffer, nullptr, 2), 0u);
  // Nine characters are allowed, but 80 cannot start one, so the copy stops after "xy" and still
  // succeeds. The length is then 3 + 2 = 5 bytes.
  ASSERT_EQ(corx_strbuf_append_chars(&buffer, "xy\x80z", 9), 0u);
  EXPECT_STREQ(buffer.data, "a\xC3\xA9xy");
  EXPECT_EQ(buffer.length, 5u);
  corx_strbuf_free(&buffer);
}

TEST(StrbufTest, HeapStructure) {
  uint64_t live = quelt_manager_mem_live_count();
  corx_strbuf* buffer = nullptr;
  ASSERT_EQ(corx_strbuf_create(&buffer), 0u);
  // Marks a structure that was itself allocated. The free below must release it along with the
  // text, or the live count would not return to its start.
  EXPECT_EQ(buffer->heap_struct, 1);
  ASSERT_EQ(corx_strbuf_append(buffer, "hello", 5, nullptr), 0u);
  EXPECT_STREQ(buffer->data, "hello");
  corx_strbuf_free(buffer);
  EXPECT_EQ(quelt_manager_mem_live_count(), live);
  EXPECT_EQ(corx_strbuf_create(nullptr), CORX_UTILS_ERR_INVALID_ARG);
  quelt_manager_mem_fail_nth(1);
  corx_strbuf* none = nullptr;
  EXPECT_EQ(corx_strbuf_create(&none), CORX_UTILS_ERR_NO_MEMORY);
  quelt_manager_mem_fail_nth(0);
  EXPECT_EQ(none, nullptr);
}

TEST(StrbufTest, InvalidArguments) {
  corx_strbuf buffer;
  corx_strbuf_init(&buffer, nullptr, 0);
  EXPECT_EQ(corx_strbuf_append(nullptr, "a", 1, nullptr), CORX_UTILS_ERR_INVALID_ARG);
  EXPECT_EQ(corx_strbuf_append(&buffer, nullptr, 1, nullptr), CORX_UTILS_ERR_INVALID_ARG);
  EXPECT_EQ(corx_strbuf_append_chars(nullptr, "a", 1), CORX_UTILS_ERR_INVALID_ARG);
  corx_strbuf_free(nullptr);
  EXPECT_EQ(buffer.data, nullptr);
}

// A failed growth leaves the buffer exactly as it was, on caller storage
// (first move to the heap) and on the heap (reallocation).
TEST(StrbufTest, FailedGrowthLeavesBufferUnchanged) {
  uint64_t live = quelt_manager_mem_live_count();
  char storage[4];
  corx_strbuf buffer;
  corx_strbuf_init(&buffer, storage, sizeof storage);
  ASSERT_EQ(corx_strbuf_append(&buffer, "ab", 2, nullptr), 0u);
  std::string expected = "ab";
  // The first append needs 2 + 10 + 1 = 13 bytes and outgrows the 4 of the caller, which gives a
  // capacity of 26. The second needs 12 + 40 + 1 = 53 and so grows a buffer already on the heap.
  const std::string appends[] = {std::string(10, 'x'), std::string(40, 'y')};
  for (const std::string& more : appends) {
    SCOPED_TRACE(more.size());
    // This copies only the pointers and sizes, so the text is saved separately.
    corx_strbuf before = buffer;
    std::string text = buffer.data;
    ASSERT_GT(buffer.length + 1 + more.size(), buffer.capacity);  // this append must grow
    quelt_manager_mem_fail_nth(1);
    // A marker that is never followed; a failed append must not write the output pointer.
    char* data = reinterpret_cast<char*>(1);
    EXPECT_EQ(corx_strbuf_append(&buffer, more.data(), more.size(), &data),
              CORX_UTILS_ERR_NO_MEMORY);
    quelt_manager_mem_fail_nth(0);
    EXPECT_EQ(data, reinterpret_cast<char*>(1));
    EXPECT_EQ(buffer.data, before.data);
    EXPECT_EQ(buffer.length, before.length);
    EXPECT_EQ(buffer.capacity, before.capacity);
    EXPECT_EQ(buffer.heap_data, before.heap_data);
    EXPECT_EQ(std::string(buffer.data), text);
    // The same append now succeeds, which puts the buffer on the heap for the second round.
    ASSERT_EQ(corx_strbuf_append(&buffer, more.data(), more.size(), nullptr), 0u);
    expected += more;
  }
  EXPECT_EQ(std::string(buffer.data), expected);
  corx_strbuf_free(&buffer);
  EXPECT_EQ(quelt_manager_mem_live_count(), live);
}

}  // namespace
