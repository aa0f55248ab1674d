// Formatting engine: conversions compared with the C library where the two
// agree, the conversions and rules that differ on purpose, the bounded
// buffer form, the string buffer form and allocation failures.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <limits>
#include <string>

#include "corx_utils.h"
#include "quelt_manager_test.h"

namespace {

// One conversion argument of any kind the tables use.
struct Arg {
  // Selects the member that holds the value: i for the two signed kinds, u for the unsigned kinds
  // and for pointers, d for doubles, s for text.
  enum Kind { kInt, kLongLong, kUnsigned, kUnsignedLongLong, kDouble, kText, kPointer } kind;
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  const char* s = nullptr;
};
// The makers list the members in order: kind, i, u, d, s. A new member must go last or all of them
// change meaning.
Arg I(long long v) { return {Arg::kInt, v, 0, 0, nullptr}; }
Arg LL(long long v) { return {Arg::kLongLong, v, 0, 0, nullptr}; }
Arg U(unsigned long long v) { return {Arg::kUnsigned, 0, v, 0, nullptr}; }
Arg ULL(unsigned long long v) { return {Arg::kUnsignedLongLong, 0, v, 0, nullptr}; }
Arg D(double v) { return {Arg::kDouble, 0, 0, v, nullptr}; }
Arg S(const char* v) { return {Arg::kText, 0, 0, 0, v}; }
// Takes the address as a number, so the expected hexadecimal text is the same in every run.
Arg P(unsigned long long v) { return {Arg::kPointer, 0, v, 0, nullptr}; }

// Takes ownership of the formatter's result. Null becomes "<null>", which keeps std::string from
// reading a null pointer and differs from the "(null)" printed for null text.
std::string take(char* text) {
  std::string s = text ? text : "<null>";
  corx_string_free(text);
  return s;
}

// Calls `f(format, value)` with the argument in its C type.
template <class F>
auto with_arg(const Arg& a, F f) {
  // Variadic calls do no conversion to suit the format, so each kind must be cast to the type its
  // conversion reads. All branches have to return the same type, because the return type is
  // deduced.
  switch (a.kind) {
    case Arg::kInt: return f(static_cast<int>(a.i));
    case Arg::kLongLong: return f(static_cast<long long>(a.i));
    case Arg::kUnsigned: return f(static_cast<unsigned>(a.u));
    case Arg::kUnsignedLongLong: return f(static_cast<unsigned long long>(a.u));
    case Arg::kDouble: return f(a.d);
    case Arg::kText: return f(a.s);
    case Arg::kPointer: return f(reinterpret_cast<void*>(static_cast<uintptr_t>(a.u)));
  }
  // Gives the function a value on the path after the switch; each listed kind has already
  // returned.
  return f(0);
}

std::string corx_format(const char* format, const Arg& a) {
  // The generic lambda is compiled once for each argument type, so the value reaches the variadic
  // call with that type intact.
  return with_arg(a, [&](auto v) { return take(corx_string_format(format, v)); });
}

std::string c_format(const char* format, const Arg& a) {
  return with_arg(a, [&](auto v) {
    // Ample for the rows compared here; a longer output would be cut by snprintf and show up as a
    // difference.
    char buffer[1024];
    snprintf(buffer, sizeof buffer, format, v);
    return std::string(buffer);
  });
}

// Holds no expected text, since the C library supplies it at run time.
struct AgreeCase {
  const char* format;
  Arg arg;
};

// Every row prints the same as the C library's snprintf.
const AgreeCase kAgreeCases[] = {
    {"%d", I(0)},
    {"%d", I(42)},
    {"%i", I(-42)},
    {"%d", I(std::numeric_limits<int>::min())},
    {"%d", I(std::numeric_limits<int>::max())},
    {"[%5d]", I(42)},
    {"[%-5d]", I(42)},
    {"%+d", I(42)},
    {"%+d", I(-42)},
    {"% d", I(42)},
    {"%05d", I(42)},
    {"%05d", I(-42)},
    {"%+05d", I(42)},
    {"%.3d", I(7)},
    {"[%8.3d]", I(-7)},
    {"%u", U(4294967295u)},
    {"%o", U(8)},
    {"%#o", U(8)},
    {"%x", U(255)},
    {"%X", U(0xBEEF)},
    {"%#x", U(255)},
    {"%#X", U(255)},
    {"%#x", U(0)},
    {"%08x", U(0xABC)},
    {"%lld", LL(-1)},
    {"%lld", LL(std::numeric_limits<long long>::min())},
    {"%llu", ULL(std::numeric_limits<unsigned long long>::max())},
    {"%llx", ULL(0x123456789ABCDEFull)},
    {"%zu", ULL(1234567890123ull)},
    {"%hu", U(70000)},
    {"%hhu", U(300)},
    {"%hx", U(0x12345)},
    {"%f", D(3.14159)},
    {"%5.2f", D(3.14159)},
    {"%08.3f", D(-3.14159)},
    {"%08.3f", D(123.4567)},
    {"%+.2f", D(2.675e1)},
    {"% .3f", D(1.0)},
    {"%.0f", D(2.4)},
    {"%f", D(0.0)},
    {"%.2f", D(1e-5)},
    {"%f", D(1e22)},
    {"[%10.4f]", D(2.5)},
    {"[%-10.2f]", D(-1.125e2)},
    {"%#.0f", D(3.0)},
    {"%F", D(1.5)},
    {"%e", D(12345.678)},
    {"%E", D(12345.678)},
    {"%.3e", D(0.000123456)},
    {"%e", D(0.0)},
    {"%e", D(1e300)},
    {"%e", D(-1e-300)},
    {"%.0e", D(7.0)},
    {"%g", D(100000.0)},
    {"%g", D(1000000.0)},
    {"%g", D(0.0001)},
    {"%g", D(0.00001)},
    {"%g", D(123.456)},
    {"%g", D(0.0)},
    {"%g", D(1e100)},
    {"%G", D(1e-10)},
    {"%#g", D(1.0)},
    {"%.3g", D(3.14159)},
    {"%.10g", D(1.0 / 3.0)},
    {"%s", S("hello")},
    {"[%10s]", S("hello")},
    {"[%-10s]", S("hello")},
    {"%.3s", S("hello")},
    {"%s", S("")},
    {"%s", S("h\xC3\xA9llo \xE2\x82\xAC")},
    {"%c", I('A')},
    {"[%3c]", I('A')},
    {"[%-3c]", I('A')},
    {"100%%", I(0)},
    {"x=%d y", I(5)},
};

TEST(FormatTest, AgreesWithCLibrary) {
  // The length modifiers are covered too: 70000 under %hu keeps its low 16 bits and prints 4464,
  // and 300 under %hhu prints 44.
  for (const AgreeCase& c : kAgreeCases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(corx_format(c.format, c.arg), c_format(c.format, c.arg));
  }
}

// Every combination of flags, width and precision on which the two are
// meant to agree: no '0' flag together with a precision or a '#'
// prefix, and values whose rounding is no tie and whose printed digits stay
// within the 16 significant digits taken from a double.
TEST(FormatTest, CombinationsAgreeWithCLibrary) {
  const char* const flags[] = {"", "-", "+", " ", "#", "+-", "- ", "0", "+0"};
  const char* const widths[] = {"", "1", "9", "25"};
  const char* const int_precisions[] = {"", ".1", ".4", ".12"};
  const char int_conversions[] = {'d', 'i', 'u', 'x', 'X', 'o'};
  // Includes both limits, because the smallest int has no positive counterpart of its own type and
  // a plain negation would overflow.
  const int ints[] = {0, 1, -1, 42, -255, 255, 65536, std::numeric_limits<int>::min(),
                      std::numeric_limits<int>::max()};
  const char* const double_precisions[] = {"", ".0", ".1", ".3", ".6", ".9"};
  const char double_conversions[] = {'f', 'F', 'e', 'E', 'g', 'G'};
  const double doubles[] = {0.0,   1.0,      -2.7183, 3.14159, 123456.789, -1e-7,
                            98765.4321, 0.000123, 1e15,    4.5e-5,  -7.3e-12,   0.3};
  // Counts the comparisons so that the skips below cannot quietly empty the test.
  size_t compared = 0;
  for (const char* f : flags) {
    for (const char* w : widths) {
      for (const char* p : int_precisions) {
        bool zero = strchr(f, '0') != nullptr;
        for (char c : int_conversions) {
          // '#' adds a prefix for x, X and o; for d, i and u it adds none, so those stay in the
          // comparison.
          bool prefix = strchr(f, '#') && (c == 'x' || c == 'X' || c == 'o');
          // With a precision, C ignores the '0' flag and this engine does not: "%08.3d" of 5 is
          // "00000005" here but "     005" in C.
          if (zero && (*p || prefix)) continue;
          // The brackets make leading and trailing padding visible in a failure message.
          std::string format = std::string("[%") + f + w + p + c + "]";
          for (int v : ints) {
            // For 8, "%#.3o" gives "0010" here, where C counts the prefix as one of the three
            // digits and gives "010".
            if (prefix && c == 'o' && *p) continue;  // "0" prefix is added, not merged
            SCOPED_TRACE(format + " " + std::to_string(v));
            // Negative values are passed to the unsigned conversions as their 32-bit pattern, so
            // -1 prints as 4294967295 under %u.
            Arg a = (c == 'd' || c == 'i') ? I(v) : U(static_cast<unsigned>(v));
            EXPECT_EQ(corx_format(format.c_str(), a), c_format(format.c_str(), a));
            ++compared;
          }
        }
      }
      for (const char* p : double_precisions) {
        for (char c : double_conversions) {
          std::string format = std::string("[%") + f + w + p + c + "]";
          for (double v : doubles) {
            SCOPED_TRACE(format + " " + std::to_string(v));
            EXPECT_EQ(corx_format(format.c_str(), D(v)), c_format(format.c_str(), D(v)));
            ++compared;
          }
        }
      }
    }
  }
  // Far below the real number: the integer loops make 6372 comparisons and the double loops 15552.
  EXPECT_GT(compared, 5000u);
}

// The star values are read before the number itself, width first and then precision. A negative
// width means left-aligned: -10 with precision 1 gives 3.1 followed by seven spaces.
TEST(FormatTest, StarWidthAndPrecisionAgree) {
  struct Row {
    const char* format;
    int star1;
    int star2;
    double value;
  } rows[] = {
      {"[%*.*f]", 10, 3, 3.14159},
      {"[%*.*f]", -10, 1, 3.14159},
      {"[%*.*e]", 12, 2, 31415.9},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.format);
    char expected[128];
    snprintf(expected, sizeof expected, r.format, r.star1, r.star2, r.value);
    EXPECT_EQ(take(corx_string_format(r.format, r.star1, r.star2, r.value)), expected);
  }
  char expected[64];
  // Gives "[   42][7   ][3     ]". The last field is left-aligned by its negative width alone,
  // without a '-' flag.
  snprintf(expected, sizeof expected, "[%*d][%-*d][%*d]", 5, 42, 4, 7, -6, 3);
  EXPECT_EQ(take(corx_string_format("[%*d][%-*d][%*d]", 5, 42, 4, 7, -6, 3)), expected);
}

TEST(FormatTest, CountStoresLengthSoFar) {
  // Each variable has the size its modifier writes. A wider store would overwrite a neighbour, a
  // narrower one would leave part of the value unset.
  signed char c8 = 0;
  short c16 = 0;
  int c32 = 0;
  long long c64 = 0;
  long long cz = 0;
  // The counts grow with the literal text: ab is 2, cde makes 5, f 6, gh 8 and i 9. The
  // conversions themselves print nothing.
  EXPECT_EQ(take(corx_string_format("ab%hhncde%hnf%ngh%llni%zn", &c8, &c16, &c32, &c64, &cz)),
            "abcdefghi");
  EXPECT_EQ(c8, 2);
  EXPECT_EQ(c16, 5);
  EXPECT_EQ(c32, 6);
  EXPECT_EQ(c64, 8);
  EXPECT_EQ(cz, 9);
}

// A null `expected` marks a row whose conversion needs other arguments than one Arg can give, or
// whose expected text is long; those formats are checked after the loop.
struct OwnCase {
  const char* name;
  const char* format;
  Arg arg;
  const char* expected;
};

// Conversions and rules of this engine that the C library does not share.
const OwnCase kOwnCases[] = {
    {"unknown conversion", "%q", I(0), "%q"},
    {"unknown after fields", "%-5.2q!", I(0), "%q!"},
    {"unknown multibyte conversion", "%\xC3\xA9", I(0), "%\xC3\xA9"},
    {"percent at end", "50%", I(0), "50%"},
    {"fields at end", "50%-5", I(0), "50%"},
    {"percent ignores width", "%5%", I(0), "%"},
    {"N is not offered", "%N", I(0), "%N"},
    {"binary", "%b", U(5), "101"},
    {"binary zero filled", "%08b", U(5), "00000101"},
    {"pointer upper-case", "%p", P(0xabc1234), "ABC1234"},
    {"pointer alternate", "%#p", P(0xabc), "0xABC"},
    {"pointer null", "%p", P(0), "0"},
    {"pointer null alternate", "%#p", P(0), "0"},
    {"octal alternate over precision", "%#.3o", U(8), "0010"},
    {"zero flag ignores prefix", "%#08x", U(255), "0x000000ff"},
    {"zero flag beats precision", "%08.3d", I(5), "00000005"},
    {"zero flag with left", "%-05d", I(3), "00003"},
    {"precision 0 keeps digit", "%.0d", I(0), "0"},
    {"h masks signed", "%hd", I(-1), "65535"},
    {"hh masks signed", "%hhd", I(-1), "255"},
    {"single l is 32-bit", "%lu", U(7), "7"},
    {"number width capped", "%400d", I(1), nullptr},
    {"null text", "%s", S(nullptr), "(null)"},
    {"star width bounds text", "%*s", I(0), nullptr},
    {"first word", "%w!", S("  hello world"), "hello!"},
    {"first word bounded", "%.3w", S("hello"), "hel"},
    {"first word padded", "[%7w]", S("\tab cd"), "[     ab]"},
    {"first word null", "%w", S(nullptr), "(null)"},
    {"first word of blanks", "[%w]", S("   "), "[]"},
    {"char repeated", "%.3c", I('A'), "AAA"},
    {"char precision 0", "[%.0c]", I('A'), "[]"},
    {"char precision multibyte", "%.2c", I(0xE9), "\xC3\xE9"},
    {"char two bytes", "%c", I(0xE9), "\xC3\xA9"},
    {"char three bytes", "%c", I(0x20AC), "\xE2\x82\xAC"},
    {"char four bytes", "%c", I(0x1F600), "\xF0\x9F\x98\x80"},
    {"NaN", "%f", D(NAN), "NaN"},
    {"NaN padded not zero filled", "[%05f]", D(NAN), "[  NaN]"},
    {"NaN has no sign", "%+e", D(-NAN), "NaN"},
    {"infinity", "%f", D(INFINITY), "Inf"},
    {"infinity plus", "%+g", D(INFINITY), "+Inf"},
    {"infinity negative", "%e", D(-INFINITY), "-Inf"},
    {"infinity not zero filled", "[%06f]", D(INFINITY), "[   Inf]"},
    {"negative zero", "%f", D(-0.0), "0.000000"},
    {"keep point", "%!g", D(2.0), "2.0"},
    {"keep point large", "%!g", D(100000.0), "100000.0"},
    {"keep point fraction", "%!g", D(1.5), "1.5"},
    {"keep point exponent", "%!g", D(1e6), "1.0e+06"},
    {"sixteen significant digits", "%.20f", D(0.1), "0.10000000000000000000"},
    {"sixteen significant digits large", "%.1f", D(6.02e23), "602000000000000000000000.0"},
    {"half rounds up", "%.1f", D(0.25), "0.3"},
    {"double precision capped", "%.200f", D(1.0), nullptr},
    {"negative star precision is magnitude", "%.*f", I(0), nullptr},
    {"format ends at invalid byte", "ab\xFF" "cd", I(0), "ab"},
    {"format ends at 4-byte character", "a\xF0\x9F\x98\x80" "b", I(0), "a"},
    {"multibyte literal kept", "\xC3\xA9=%d", I(5), "\xC3\xA9=5"},
};

TEST(FormatTest, OwnRules) {
  for (const OwnCase& c : kOwnCases) {
    if (!c.expected) continue;  // checked below, they need other arguments
    SCOPED_TRACE(c.name);
    EXPECT_EQ(corx_format(c.format, c.arg), c.expected);
  }
  // The width of a number is capped at 340: 339 spaces and one digit.
  EXPECT_EQ(take(corx_string_format("%400d", 1)), std::string(339, ' ') + "1");
  // Bit 40 is beyond 32 bits, so the ll modifier has to reach the binary conversion too.
  EXPECT_EQ(take(corx_string_format("%llb", 1ull << 40)), "1" + std::string(40, '0'));
  // For text, a star width also limits the length: 3 keeps "hel". The sign of -2 is dropped for
  // the limit, which leaves "he".
  EXPECT_EQ(take(corx_string_format("%*s|%-*s|", 3, "hello", -2, "hello")), "hel|he|");
  // An explicit precision replaces that limit, so four characters are printed although the width
  // is 2.
  EXPECT_EQ(take(corx_string_format("%*.4s", 2, "hello")), "hell");
  // C treats a negative precision as absent and would print six decimals; here -2 counts as 2.
  EXPECT_EQ(take(corx_string_format("%.*f", -2, 3.14159)), "3.14");
  // A requested precision of 200 is cut to 165 decimals.
  EXPECT_EQ(take(corx_string_format("%.200f", 1.0)), "1." + std::string(165, '0'));
  // For integers the limit is 310 digits: 309 zeros and the 1.
  EXPECT_EQ(take(corx_string_format("%.400d", 1)), std::string(309, '0') + "1");
  // Text is not held to the 340 limit of numbers and gets its full 400 columns.
  EXPECT_EQ(take(corx_string_format("%400s", "x")), std::string(399, ' ') + "x");
}

TEST(FormatTest, DocumentedExamples) {
  EXPECT_EQ(take(corx_string_format("%5.2f", 3.14159)), " 3.14");
  EXPECT_EQ(take(corx_string_format("%g", 100000.0)), "100000");
  // %g changes to exponent form once the exponent reaches the precision, by default 6: 100000 has
  // exponent 5 and stays plain, 1000000 has exponent 6.
  EXPECT_EQ(take(corx_string_format("%g", 1000000.0)), "1e+06");
  EXPECT_EQ(take(corx_string_format("%s", static_cast<const char*>(nullptr))), "(null)");
  EXPECT_EQ(take(corx_string_format("%#x", 255)), "0xff");
  EXPECT_EQ(take(corx_string_format("%lld", -1LL)), "-1");
  // Passed without an argument: an unknown conversion is copied to the output and must not read
  // one.
  EXPECT_EQ(take(corx_string_format("%q")), "%q");
  // A null format gives null, not empty text, so the result is compared directly and not through
  // take().
  EXPECT_EQ(corx_string_format(nullptr), nullptr);
}

// The output is 2003 characters long, and the second word must arrive whole after the storage has
// grown during the first.
TEST(FormatTest, LongOutputGrowsPastStackStorage) {
  std::string word(1000, 'x');
  std::string expected = "<" + word + "|" + word + ">";
  EXPECT_EQ(take(corx_string_format("<%s|%s>", word.c_str(), word.c_str())), expected);
}

TEST(FormatBufferTest, Cases) {
  // The result is the size needed for the whole text with its terminator, whatever the buffer
  // holds: 12345 needs 6, even with a size of 1. Empty output is the exception and gives 0, not 1.
  struct Row {
    const char* name;
    size_t size;
    const char* format;
    int value;
    const char* expected_text;
    size_t expected_result;
  } rows[] = {
      {"truncated", 4, "%d", 12345, "123", 6},
      {"exact fit", 6, "%d", 12345, "12345", 6},
      {"one short", 5, "%d", 12345, "1234", 6},
      {"size one", 1, "%d", 12345, "", 6},
      {"empty output", 8, "", 0, "", 0},
      {"empty conversion", 8, "%.0s", 0, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Larger than the biggest size in the table, so the byte just past the stated size can be
    // inspected.
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(corx_string_format_buffer(buffer, r.size, r.format, r.value), r.expected_result);
    EXPECT_STREQ(buffer, r.expected_text);
    EXPECT_EQ(buffer[r.size], '#');  // nothing written past the size
  }
}

TEST(FormatBufferTest, NullArguments) {
  char buffer[8] = "keep";
  // Without a place to write, the result is 0 and the needed size is not worked out. The size-0
  // call must leave the buffer as it was, terminator included.
  EXPECT_EQ(corx_string_format_buffer(nullptr, 8, "%d", 1), 0u);
  EXPECT_EQ(corx_string_format_buffer(buffer, 0, "%d", 1), 0u);
  EXPECT_STREQ(buffer, "keep");
  // With a usable buffer but no format, the text is still ended, so a caller can read the buffer
  // afterwards.
  EXPECT_EQ(corx_string_format_buffer(buffer, sizeof buffer, nullptr), 0u);
  EXPECT_STREQ(buffer, "");
}

// A long text needs the heap; without it the bounded form still gives the
// same kept text and full length.
TEST(FormatBufferTest, LongOutputWithAndWithoutMemory) {
  std::string word(700, 'y');
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    char buffer[300];
    uint64_t live = quelt_manager_mem_live_count();
    // A count of 1 makes the next allocation fail; 0 turns failing off.
    quelt_manager_mem_fail_nth(fail ? 1 : 0);
    size_t n = corx_string_format_buffer(buffer, sizeof buffer, "%s-%d", word.c_str(), 42);
    // Shows that the long text did ask for memory. If it stopped doing so, the failing pass would
    // test nothing.
    EXPECT_EQ(quelt_manager_mem_fail_hit() != 0, fail);
    quelt_manager_mem_fail_nth(0);
    // 700 letters, "-42" and the terminator make 704, although the buffer holds 300.
    EXPECT_EQ(n, 704u);
    // The last byte is kept for the terminator, so 299 characters remain.
    EXPECT_EQ(std::string(buffer), word.substr(0, 299));
    EXPECT_EQ(quelt_manager_mem_live_count(), live);
    int count = 0;
    quelt_manager_mem_fail_nth(fail ? 1 : 0);
    // The buffer keeps three characters, yet %n must report all 700 produced, with or without
    // memory.
    corx_string_format_buffer(buffer, 4, "%s%n", word.c_str(), &count);
    quelt_manager_mem_fail_nth(0);
    EXPECT_EQ(count, 700);
  }
}

TEST(FormatBufferTest, ArgumentMayBeTheBuffer) {
  char buffer[32] = "abc";
  // Writing straight into the buffer would overwrite "abc" before the arguments were read. The
  // result is nine characters and the terminator.
  EXPECT_EQ(corx_string_format_buffer(buffer, sizeof buffer, "<%s|%s>", buffer, buffer), 10u);
  EXPECT_STREQ(buffer, "<abc|abc>");
}

TEST(StrbufFormatTest, AppendsAfterExistingText) {
  char storage[8];
  corx_strbuf buffer;
  // The eight bytes hold "ab" but not the formatted text, so the append has to move the buffer to
  // the heap and carry the old text along.
  corx_strbuf_init(&buffer, storage, sizeof storage);
  ASSERT_EQ(corx_strbuf_append(&buffer, "ab", 2, nullptr), 0u);
  ASSERT_EQ(corx_strbuf_append_format(&buffer, "[%d:%s]", 12, "long enough to grow"), 0u);
  EXPECT_STREQ(buffer.data, "ab[12:long enough to grow]");
  // 2 characters from before and 24 added.
  EXPECT_EQ(buffer.length, 26u);
  EXPECT_EQ(buffer.heap_data, 1);
  // Needed because the text is now on the heap; the local storage alone would need no release.
  corx_strbuf_free(&buffer);
  EXPECT_EQ(corx_strbuf_append_format(nullptr, "x"), CORX_UTILS_ERR_INVALID_ARG);
}

// Fails every allocation of a scenario in turn: the scenario answers null or
// the no-memory code, the string buffer keeps its old text, nothing leaks.
TEST(FormatAllocationTest, FailureSweep) {
  std::string word(600, 'z');
  std::string expected = word + "=" + "3.142";
  // There is no upper limit: n rises until the scenario finishes without reaching the nth
  // allocation, and that pass checks the normal result and leaves the loop.
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    uint64_t live = quelt_manager_mem_live_count();
    quelt_manager_mem_fail_nth(n);
    char* text = corx_string_format("%s=%.3f", word.c_str(), 3.14159);
    // Read before failing is turned off, as in the other tests.
    bool hit = quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    if (hit) {
      EXPECT_EQ(text, nullptr);
      // A growth that succeeded before the failing allocation must be released as well, not just
      // the final result withheld.
      EXPECT_EQ(quelt_manager_mem_live_count(), live);
      continue;
    }
    EXPECT_EQ(take(text), expected);
    EXPECT_EQ(quelt_manager_mem_live_count(), live);
    // Reaching the end at n = 3 or later means that at least the first and second allocations were
    // each made to fail.
    EXPECT_GE(n, 3u);  // the growth and the result
    break;
  }
  // The same sweep for the string buffer, which has earlier text to lose.
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    uint64_t live = quelt_manager_mem_live_count();
    char storage[16];
    corx_strbuf buffer;
    corx_strbuf_init(&buffer, storage, sizeof storage);
    // Done before failing is armed, and five characters fit in the 16 bytes, so each pass starts
    // from the same text.
    ASSERT_EQ(corx_strbuf_append(&buffer, "start", 5, nullptr), 0u);
    quelt_manager_mem_fail_nth(n);
    quelt_error_t r = corx_strbuf_append_format(&buffer, "%s|%s|%s", word.c_str(),
                                                word.c_str(), word.c_str());
    bool hit = quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    if (hit) {
      EXPECT_EQ(r, CORX_UTILS_ERR_NO_MEMORY);
      // The append is all or nothing: even if some of the words were already formatted, none of
      // them shows in the buffer.
      EXPECT_EQ(buffer.length, 5u);
      EXPECT_STREQ(buffer.data, "start");
      // Released even after a failure, so that the count below reflects leaks and not memory the
      // buffer still owns.
      corx_strbuf_free(&buffer);
      EXPECT_EQ(quelt_manager_mem_live_count(), live);
      continue;
    }
    EXPECT_EQ(r, 0u);
    // 1807 characters in all: 5 from before, three words of 600 and two bars.
    EXPECT_EQ(std::string(buffer.data), "start" + word + "|" + word + "|" + word);
    corx_strbuf_free(&buffer);
    EXPECT_EQ(quelt_manager_mem_live_count(), live);
    break;
  }
}

}  // namespace
