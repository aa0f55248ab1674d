// UTF-8 checks, decoding and encoding, character-bounded copies, the
// UTF-16 conversions and the plain text routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corx_utils.h"
#include "quelt_manager_test.h"

namespace {

const char kE[] = "\xC3\xA9";           // U+00E9, 2 bytes
const char kEuro[] = "\xE2\x82\xAC";    // U+20AC, 3 bytes
// Decoding rejects this sequence while corx_utf8_encode produces it, so it serves both as bad
// input and as expected output.
const char kSmile[] = "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes: not supported

TEST(Utf8Test, Validity) {
  struct Row {
    const char* name;
    const char* text;
    // Validity rests on the shape of lead and continuation bytes, not on the decoded value. C0 AF
    // and ED A0 80 therefore pass, while a lead byte with too few continuation bytes fails.
    bool valid;
    // Counting stops at the first invalid sequence and keeps what came before it: "ab" followed by
    // a lone C3 gives 2, and a bad sequence at the start gives 0.
    size_t chars;
  } rows[] = {
      {"null", nullptr, true, 0},
      {"empty", "", true, 0},
      {"ascii", "abc", true, 3},
      {"two-byte", "a\xC3\xA9z", true, 3},
      {"three-byte", "\xE2\x82\xAC!", true, 2},
      {"four-byte", "a\xF0\x9F\x98\x80", false, 1},
      {"lone continuation", "a\x80z", false, 1},
      {"truncated two-byte", "ab\xC3", false, 2},
      {"truncated three-byte", "\xE2\x82", false, 0},
      {"bad continuation", "\xE2\x41\x41", false, 0},
      {"lead 0xF8", "\xF8\x80\x80\x80\x80", false, 0},
      {"overlong not looked for", "\xC0\xAF", true, 1},
      {"surrogate not looked for", "\xED\xA0\x80", true, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(corx_string_is_valid_utf8(r.text), r.valid);
    EXPECT_EQ(corx_string_char_count(r.text), r.chars);
  }
  EXPECT_TRUE(corx_string_is_valid_utf8(kE));
  EXPECT_TRUE(corx_string_is_valid_utf8(kEuro));
  EXPECT_FALSE(corx_string_is_valid_utf8(kSmile));
}

// Text also counts as empty when its first character cannot be decoded, as with 80, or decodes to
// zero, as C0 80 does. A single space is content.
TEST(Utf8Test, IsEmpty) {
  struct Row {
    const char* text;
    bool empty;
  } rows[] = {{nullptr, true}, {"", true}, {"\x80", true}, {"\xC0\x80", true},
              {" ", false},    {"a", false}, {kE, false}};
  for (const Row& r : rows) {
    EXPECT_EQ(corx_string_is_empty(r.text), r.empty) << (r.text ? r.text : "null");
  }
}

TEST(Utf8Test, NextDecodesAndAdvances) {
  // The characters take 1, 2 and 3 bytes, so each call has to advance the pointer by a different
  // step.
  std::string text = std::string("a") + kE + kEuro;
  const char* p = text.c_str();
  uint32_t cp = 0;
  ASSERT_EQ(corx_utf8_next(&p, &cp), 0u);
  EXPECT_EQ(cp, 'a');
  ASSERT_EQ(corx_utf8_next(&p, &cp), 0u);
  EXPECT_EQ(cp, 0xE9u);
  ASSERT_EQ(corx_utf8_next(&p, &cp), 0u);
  EXPECT_EQ(cp, 0x20ACu);
  // After 1 + 2 + 3 bytes the pointer rests on the terminating NUL.
  EXPECT_EQ(p, text.c_str() + text.size());
  const char* bad = kSmile;
  // The marker value shows that a failed decode writes nothing to the code point. The pointer
  // stays put as well, so a caller that loops must stop on the error or it will meet the same
  // bytes again.
  cp = 7;
  EXPECT_EQ(corx_utf8_next(&bad, &cp), CORX_UTILS_ERR_INVALID_INPUT_TEXT);
  // Both sides are pointers, so this compares addresses and not text.
  EXPECT_EQ(bad, kSmile);
  EXPECT_EQ(cp, 7u);
  EXPECT_EQ(corx_utf8_next(nullptr, &cp), CORX_UTILS_ERR_INVALID_ARG);
}

// Encoding covers more than decoding here: U+1F600 is written as four bytes although
// corx_utf8_next refuses them. 0x110000 lies one past the last Unicode code point and is refused
// however large the buffer is.
TEST(Utf8Test, Encode) {
  struct Row {
    uint32_t cp;
    // The size includes room for the NUL. U+00E9 takes 2 bytes, so 3 is enough and 2 is too small.
    size_t size;
    quelt_error_t result;
    // Null marks a row that must fail and leave both outputs as they were.
    const char* expected;
  } rows[] = {
      {'A', 2, 0, "A"},
      {'A', 1, CORX_UTILS_ERR_BUFFER_TOO_SMALL, nullptr},
      {0xE9, 3, 0, kE},
      {0xE9, 2, CORX_UTILS_ERR_BUFFER_TOO_SMALL, nullptr},
      {0x20AC, 4, 0, kEuro},
      {0x20AC, 3, CORX_UTILS_ERR_BUFFER_TOO_SMALL, nullptr},
      {0x1F600, 5, 0, kSmile},
      {0x110000, 8, CORX_UTILS_ERR_INVALID_ARG, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cp);
    // Seven marks and a NUL fill the array exactly, so an untouched buffer can still be compared
    // as a string after a failure.
    char out[8] = "#######";
    size_t length = 99;
    EXPECT_EQ(corx_utf8_encode(out, r.size, r.cp, &length), r.result);
    if (r.expected) {
      EXPECT_STREQ(out, r.expected);
      EXPECT_EQ(length, strlen(r.expected));
    } else {
      EXPECT_EQ(length, 99u);
      EXPECT_STREQ(out, "#######");
    }
  }
}

TEST(Utf8Test, CharBytes) {
  std::string text = std::string("a") + kE + kEuro + "z";
  EXPECT_EQ(corx_string_char_bytes(text.c_str(), 0), 0u);
  // Two characters are "a" with 1 byte and U+00E9 with 2, hence 3. A limit beyond the end, as with
  // 99 below, gives the whole length of 7 without the NUL.
  EXPECT_EQ(corx_string_char_bytes(text.c_str(), 2), 3u);
  EXPECT_EQ(corx_string_char_bytes(text.c_str(), 3), 6u);
  EXPECT_EQ(corx_string_char_bytes(text.c_str(), 99), 7u);
  // The literal is split because a hex escape takes in every hex digit that follows, and "c" and
  // "d" would become part of it. Measuring stops at the invalid byte, after "ab".
  EXPECT_EQ(corx_string_char_bytes("ab\x80" "cd", 5), 2u);
  EXPECT_EQ(corx_string_char_bytes(nullptr, 5), 0u);
}

TEST(Utf8Test, CopyChars) {
  std::string mixed = std::string("a") + kE + kEuro + "z";  // 1 + 2 + 3 + 1 bytes
  struct Row {
    const char* name;
    // The size counts the NUL. With 5 there is room for 4 bytes: "a" and U+00E9 use 3, the euro
    // sign needs 3 more, so it is left out whole and one byte stays unused.
    size_t size;
    const char* src;
    size_t n;
    // Cutting the text to the room or to the character limit still returns 0. An invalid sequence
    // is an error, yet the characters before it stay in the buffer, terminated.
    quelt_error_t result;
    std::string expected;
  } rows[] = {
      {"all", 16, mixed.c_str(), 99, 0, mixed},
      {"char limit", 16, mixed.c_str(), 2, 0, std::string("a") + kE},
      {"never splits", 5, mixed.c_str(), 99, 0, std::string("a") + kE},
      {"exact room", 7, mixed.c_str(), 99, 0, std::string("a") + kE + kEuro},
      {"size one", 1, mixed.c_str(), 99, 0, ""},
      {"empty source", 8, "", 5, 0, ""},
      {"null source", 8, nullptr, 5, 0, ""},
      {"zero chars", 8, "abc", 0, 0, ""},
      {"invalid stops", 8, "ab\xF0\x9F\x98\x80" "cd", 99, CORX_UTILS_ERR_INVALID_INPUT_TEXT, "ab"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    char dst[16];
    // The fill holds no NUL, so the comparison below finds the right end of the string only if the
    // copy wrote the terminator itself.
    memset(dst, '#', sizeof dst);
    EXPECT_EQ(corx_string_copy_chars(dst, r.size, r.src, r.n), r.result);
    EXPECT_EQ(std::string(dst), r.expected);
  }
  char dst[4];
  EXPECT_EQ(corx_string_copy_chars(nullptr, 4, "a", 1), CORX_UTILS_ERR_INVALID_ARG);
  // A size of zero leaves no room even for the NUL, so it is an argument error and not an empty
  // copy.
  EXPECT_EQ(corx_string_copy_chars(dst, 0, "a", 1), CORX_UTILS_ERR_INVALID_ARG);
}

TEST(Utf8Test, AppendBounded) {
  char dst[8] = "ab";
  EXPECT_EQ(corx_string_append_bounded(dst, sizeof dst, kEuro), dst);
  EXPECT_EQ(std::string(dst), std::string("ab") + kEuro);
  corx_string_append_bounded(dst, sizeof dst, kEuro);  // 3 more bytes do not fit with the NUL
  EXPECT_EQ(std::string(dst), std::string("ab") + kEuro);
  // Five bytes and the NUL are in use, which leaves two: "x" and "y" go in and "z" is dropped.
  // Text is cut between characters and not refused as a whole.
  corx_string_append_bounded(dst, sizeof dst, "xyz");
  EXPECT_STREQ(dst, "ab\xE2\x82\xACxy");
  corx_string_append_bounded(dst, sizeof dst, nullptr);
  EXPECT_STREQ(dst, "ab\xE2\x82\xACxy");
  char full[4] = {'a', 'b', 'c', 'd'};  // no NUL within the size
  // Without a NUL inside the size there is no known end to append at, so the buffer has to stay
  // unchanged.
  corx_string_append_bounded(full, sizeof full, "x");
  // The explicit length is needed because the array has no terminator to stop at.
  EXPECT_EQ(std::string(full, 4), "abcd");
}

TEST(Utf8Test, DuplicateChars) {
  std::string mixed = std::string("a") + kE + kEuro;
  struct Row {
    const char* src;
    // The limit counts characters, not bytes: 2 yields the three bytes of "a" and U+00E9. Zero
    // still yields an allocated empty string, which the caller has to free.
    size_t n;
    const char* expected;
  } rows[] = {
      {mixed.c_str(), 2, "a\xC3\xA9"},
      {mixed.c_str(), 3, "a\xC3\xA9\xE2\x82\xAC"},
      {mixed.c_str(), 100, "a\xC3\xA9\xE2\x82\xAC"},
      {mixed.c_str(), 0, ""},
      {"", 3, ""},
  };
  for (const Row& r : rows) {
    char* copy = corx_string_duplicate_chars(r.src, r.n);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, r.expected);
    corx_string_free(copy);
  }
  EXPECT_EQ(corx_string_duplicate_chars(nullptr, 3), nullptr);
  // The count of live blocks shows that text refused halfway leaves no partial copy allocated.
  uint64_t live = quelt_manager_mem_live_count();
  EXPECT_EQ(corx_string_duplicate_chars("a\x80", 3), nullptr);
  EXPECT_EQ(quelt_manager_mem_live_count(), live);
}

// UTF-16 units as bytes in the given order.
std::vector<uint16_t> units_of(const std::vector<uint8_t>& bytes) {
  // The byte count is halved, rounded up, and one zero unit is added: 6 bytes give (6 + 1) / 2 + 1
  // = 4 units. The memcpy below keeps the bytes in their given order whatever the byte order of
  // the host.
  std::vector<uint16_t> units((bytes.size() + 1) / 2 + 1, 0);
  memcpy(units.data(), bytes.data(), bytes.size());
  return units;
}

TEST(Utf16Test, ToUtf8) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    bool big_endian;
    // Each unit is encoded by itself, so D83D becomes ED A0 BD and DE00 becomes ED B8 80 instead
    // of one four-byte sequence.
    std::string expected;
  } rows[] = {
      {"ascii little", {'h', 0, 'i', 0, 0, 0}, false, "hi"},
      {"ascii big", {0, 'h', 0, 'i', 0, 0}, true, "hi"},
      {"two and three bytes", {0xE9, 0x00, 0xAC, 0x20, 0, 0}, false, std::string(kE) + kEuro},
      {"big endian euro", {0x20, 0xAC, 0, 0}, true, kEuro},
      // A surrogate pair becomes two 3-byte sequences.
      {"surrogates unit by unit", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, false,
       "\xED\xA0\xBD\xED\xB8\x80"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint16_t> units = units_of(r.bytes);
    char* text = nullptr;
    // The size is given in bytes and takes in the two zero bytes at the end: "hi" is passed as 6.
    ASSERT_EQ(corx_utf16_to_utf8(units.data(), r.bytes.size(), &text, r.big_endian), 0u);
    EXPECT_EQ(std::string(text), r.expected);
    corx_string_free(text);
  }
}

TEST(Utf16Test, ToUtf8Failures) {
  uint16_t units[] = {'a', 'b', 0};
  // This address is never followed. It is a non-null marker that shows a failed conversion leaves
  // the out-pointer alone.
  char* text = reinterpret_cast<char*>(1);
  // Three is the number of units here, not of bytes. Read as bytes it ends in the middle of the
  // second unit.
  EXPECT_EQ(corx_utf16_to_utf8(units, 3, &text, false), CORX_UTILS_ERR_INVALID_UTF16);
  EXPECT_EQ(text, reinterpret_cast<char*>(1));
  EXPECT_EQ(corx_utf16_to_utf8(nullptr, 2, &text, false), CORX_UTILS_ERR_INVALID_ARG);
  // The next call gets valid arguments, so that it passes the checks and reaches the allocation
  // that is set to fail.
  quelt_manager_mem_fail_nth(1);
  EXPECT_EQ(corx_utf16_to_utf8(units, corx_utf16_size(units), &text, false),
            CORX_UTILS_ERR_NO_MEMORY);
  quelt_manager_mem_fail_nth(0);
  EXPECT_EQ(text, reinterpret_cast<char*>(1));
}

TEST(Utf16Test, Size) {
  uint16_t units[] = {'a', 0xE9, 0};
  uint16_t empty[] = {0};
  // The result is in bytes with the terminating unit included: three units make 6. Empty text
  // therefore gives 2, and only null gives 0.
  EXPECT_EQ(corx_utf16_size(units), 6u);
  EXPECT_EQ(corx_utf16_size(empty), 2u);
  EXPECT_EQ(corx_utf16_size(nullptr), 0u);
}

TEST(Utf16Test, FromUtf8RoundTrip) {
  std::string text = std::string("a") + kE + kEuro;
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian);
    uint16_t* units = nullptr;
    ASSERT_EQ(corx_utf8_to_utf16(text.c_str(), &units, big_endian), 0u);
    // Looking at the bytes in memory, and not at unit values, makes the expectation hold on hosts
    // of either byte order.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(units);
    std::vector<uint8_t> expected = big_endian
        ? std::vector<uint8_t>{0, 'a', 0, 0xE9, 0x20, 0xAC, 0, 0}
        : std::vector<uint8_t>{'a', 0, 0xE9, 0, 0xAC, 0x20, 0, 0};
    // Three characters and the terminator are four units, or 8 bytes.
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), expected);
    // A zero unit looks the same in both byte orders, so the size can be found without being told
    // which one is used.
    EXPECT_EQ(corx_utf16_size(units), 8u);
    char* back = nullptr;
    ASSERT_EQ(corx_utf16_to_utf8(units, corx_utf16_size(units), &back, big_endian), 0u);
    EXPECT_EQ(std::string(back), text);
    corx_string_free(back);
    // UTF-16 results go back through the same release function as UTF-8 strings.
    corx_string_free(units);
  }
}

TEST(Utf16Test, FromUtf8Failures) {
  uint16_t* units = reinterpret_cast<uint16_t*>(1);
  uint64_t live = quelt_manager_mem_live_count();
  // The good "ab" in front does not help: text that breaks off inside a character is refused as a
  // whole, with no partial result handed out.
  EXPECT_EQ(corx_utf8_to_utf16("ab\xE2\x82", &units, false), CORX_UTILS_ERR_INVALID_INPUT_TEXT);
  EXPECT_EQ(corx_utf8_to_utf16(kSmile, &units, false), CORX_UTILS_ERR_INVALID_INPUT_TEXT);
  EXPECT_EQ(corx_utf8_to_utf16(nullptr, &units, false), CORX_UTILS_ERR_INVALID_ARG);
  quelt_manager_mem_fail_nth(1);
  EXPECT_EQ(corx_utf8_to_utf16("ab", &units, false), CORX_UTILS_ERR_NO_MEMORY);
  quelt_manager_mem_fail_nth(0);
  EXPECT_EQ(units, reinterpret_cast<uint16_t*>(1));
  // One check at the end covers all four failures, since a block kept by any of them would raise
  // the count.
  EXPECT_EQ(quelt_manager_mem_live_count(), live);
}

TEST(TextTest, LengthAndSize) {
  EXPECT_EQ(corx_string_length(nullptr), 0u);
  EXPECT_EQ(corx_string_length("abc"), 3u);
  // The size includes the NUL, so null gives 0 while an empty string gives 1. Both length and size
  // count bytes: the euro sign is one character but has size 4.
  EXPECT_EQ(corx_string_size(nullptr), 0u);
  EXPECT_EQ(corx_string_size(""), 1u);
  EXPECT_EQ(corx_string_size(kEuro), 4u);
}

TEST(TextTest, EqualAndCompare) {
  struct Row {
    const char* a;
    const char* b;
    bool equal;
    bool equal_ignore_case;
    // The sign is normalised to exactly -1, 0 or 1, and the rows rely on that. "abc" sorts after
    // "ABC" because 0x61 is above 0x41. Null sorts before an empty string and equals only another
    // null.
    int compare;
  } rows[] = {
      {"abc", "abc", true, true, 0},
      {"abc", "ABC", false, true, 1},
      {"abc", "abd", false, false, -1},
      {"ab", "abc", false, false, -1},
      {"\xC3\xA9", "\xC3\x89", false, false, 1},  // no case folding beyond ASCII
      {"a\x80", "a\x7F", false, false, 1},        // bytes compare unsigned
      {nullptr, "", false, false, -1},
      {"", nullptr, false, false, 1},
      {nullptr, nullptr, true, true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.a ? r.a : "null") + " / " + (r.b ? r.b : "null"));
    EXPECT_EQ(corx_string_equal(r.a, r.b, false), r.equal);
    EXPECT_EQ(corx_string_equal(r.a, r.b, true), r.equal_ignore_case);
    EXPECT_EQ(corx_string_compare(r.a, r.b), r.compare);
  }
  const char* same = "x";
  EXPECT_TRUE(corx_string_equal(same, same, false));
  EXPECT_EQ(corx_string_compare(same, same), 0);
}

TEST(TextTest, Duplicate) {
  char* copy = corx_string_duplicate("hello");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "hello");
  corx_string_free(copy);
  // Null input and a failed allocation both answer null, so the caller has to check the input
  // itself to tell them apart.
  EXPECT_EQ(corx_string_duplicate(nullptr), nullptr);
  quelt_manager_mem_fail_nth(1);
  EXPECT_EQ(corx_string_duplicate("hello"), nullptr);
  quelt_manager_mem_fail_nth(0);
  // Releasing null is allowed, so a failed duplicate needs no check before cleanup.
  corx_string_free(nullptr);
}

// Trimming takes off control bytes as well as spaces, as the row with 01 and 1F shows. That is a
// wider set than corx_char_is_space accepts, since it refuses 14.
TEST(TextTest, Trim) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {{"  abc  ", "abc"}, {"\t\r\nabc", "abc"}, {"abc", "abc"},
              {"a b", "a b"},     {"    ", ""},         {"", ""},
              {"\x01x\x1F", "x"}};
  for (const Row& r : rows) {
    // Trimming edits its argument, so each literal is first copied into writable memory.
    char buffer[32];
    strcpy(buffer, r.in);
    // The start address is returned unchanged, which means that text behind leading blanks is
    // moved to the front. The original pointer can therefore still be used to free an allocated
    // buffer.
    EXPECT_EQ(corx_string_trim(buffer), buffer);
    EXPECT_STREQ(buffer, r.out);
  }
  EXPECT_EQ(corx_string_trim(nullptr), nullptr);
}

TEST(TextTest, Tokenize) {
  struct Row {
    const char* name;
    const char* text;
    // A set of characters, each compared whole. Runs of them count as one separator, so ",,a;;b,"
    // gives "a" and "b" with no empty tokens between or around them.
    const char* delimiters;
    std::vector<std::string> tokens;
    // A token that runs to the end of the text reports NUL. For a delimiter of several bytes only
    // the first is reported, E2 for the euro sign.
    std::string ends;  // the delimiter byte reported after each token
  } rows[] = {
      {"simple", "a,b,c", ",", {"a", "b", "c"}, std::string(",,") + '\0'},
      {"skips leading and repeated", ",,a;;b,", ",;", {"a", "b"}, ";,"},
      {"multibyte delimiter", "x\xE2\x82\xACy\xE2\x82\xAC", kEuro, {"x", "y"},
       "\xE2\xE2"},
      {"multibyte text, ascii delimiter", "\xC3\xA9 \xC3\xA9", " ", {kE, kE},
       std::string(" ") + '\0'},
      {"only delimiters", ",,,", ",", {}, ""},
      {"empty", "", ",", {}, ""},
      {"no delimiter", "abc", ",", {"abc"}, std::string(1, '\0')},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The copy gives the tokenizer text that it may alter.
    std::string text = r.text;
    char* state = nullptr;
    std::vector<std::string> tokens;
    std::string ends;
    char end = 'x';
    // The first call passes the text and later ones pass null, going on from the saved state. That
    // state and the text must both outlive the loop.
    for (char* token = corx_string_tokenize(text.data(), r.delimiters, &state, &end); token;
         token = corx_string_tokenize(nullptr, r.delimiters, &state, &end)) {
      tokens.push_back(token);
      ends.push_back(end);
    }
    EXPECT_EQ(tokens, r.tokens);
    EXPECT_EQ(ends, r.ends);
    // Once the text is used up, further calls keep answering null. The pointer for the end byte is
    // optional.
    EXPECT_EQ(corx_string_tokenize(nullptr, r.delimiters, &state, nullptr), nullptr);
  }
}

TEST(TextTest, CharClasses) {
  struct Row {
    // The classes take code points and cover ASCII only: 0xE9 is a letter in Unicode but not here.
    // Other rows sit at the edges, such as "g" just past the hex letters and 14 just past carriage
    // return.
    uint32_t c;
    bool alnum, digit, hex, space;
  } rows[] = {
      {'0', true, true, true, false},  {'9', true, true, true, false},
      {'a', true, false, true, false}, {'F', true, false, true, false},
      {'g', true, false, false, false}, {'Z', true, false, false, false},
      {' ', false, false, false, true}, {'\t', false, false, false, true},
      {'\r', false, false, false, true}, {14, false, false, false, false},
      {'_', false, false, false, false}, {0xE9, false, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.c);
    EXPECT_EQ(corx_char_is_alnum(r.c), r.alnum);
    EXPECT_EQ(corx_char_is_digit(r.c), r.digit);
    EXPECT_EQ(corx_char_is_hex(r.c), r.hex);
    EXPECT_EQ(corx_char_is_space(r.c), r.space);
  }
}

}  // namespace
