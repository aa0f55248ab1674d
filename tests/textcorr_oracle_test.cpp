// The character table's letter folds checked against ICU: a letter that
// decomposes folds to its decomposition without marks, lower-cased; and the
// upper and lower case of a letter fold alike.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "corx_textcorr.h"

#if QUELT_HAVE_ICU
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#endif

namespace {

#if QUELT_HAVE_ICU

// The text a letter turns into in the character pass.
std::u16string fold_of(uint16_t u) {
  const corx_textcorr_entry* e = corx_textcorr_entry_of(u);
  if (e->action == ACT_KEEP) return std::u16string(1, static_cast<char16_t>(u));
  const uint16_t* r = corx_textcorr_replacement(e);
  return std::u16string(r, r + e->length);
}

// ICU: canonical decomposition, nonspacing marks removed, lower case.
std::u16string icu_fold(const icu::Normalizer2* nfd, uint16_t u) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString d = nfd->normalize(icu::UnicodeString(static_cast<UChar32>(u)), status);
  EXPECT_TRUE(U_SUCCESS(status));
  icu::UnicodeString bare;
  for (int32_t i = 0; i < d.length(); ++i) {
    if (u_charType(d.charAt(i)) != U_NON_SPACING_MARK) bare.append(d.charAt(i));
  }
  bare.toLower(icu::Locale::getRoot());
  return std::u16string(reinterpret_cast<const char16_t*>(bare.getBuffer()), bare.length());
}

// Letters whose fold departs from ICU's decomposition on purpose.
const std::map<uint16_t, const char*> kOnPurpose = {
    {0x01E2, "AE ligature with macron: the ligature is spelled out as ae"},
    {0x01E3, "ae ligature with macron: spelled out as ae"},
    {0x01FC, "AE ligature with acute: spelled out as ae"},
    {0x01FD, "ae ligature with acute: spelled out as ae"},
    {0x01EE, "ezh with caron: ezh is spelled out"},
    {0x01EF, "ezh with caron: ezh is spelled out"},
    {0x01FE, "O with stroke and acute: the stroke goes too"},
    {0x01FF, "o with stroke and acute: the stroke goes too"},
    {0x03D3, "upsilon hook symbol with acute: folds to plain upsilon"},
    {0x03D4, "upsilon hook symbol with diaeresis: folds to plain upsilon"},
    {0x0407, "Ukrainian YI: folds to the Russian base letter i"},
    {0x0457, "Ukrainian yi: folds to the Russian base letter i"},
};

TEST(TextcorrOracle, DecomposedLettersMatchIcu) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  int checked = 0;
  for (uint16_t u = 0x0000; u < 0x0600; ++u) {
    const corx_textcorr_entry* e = corx_textcorr_entry_of(u);
    if (e->char_class != CHAR_LETTER || e->action != ACT_REPLACE) continue;
    icu::UnicodeString one(static_cast<UChar32>(u));
    if (nfd->isNormalized(one, status)) continue;  // no canonical decomposition
    ++checked;
    auto purpose = kOnPurpose.find(u);
    if (purpose != kOnPurpose.end()) {
      EXPECT_FALSE(fold_of(u) == icu_fold(nfd, u)) << std::hex << u << " is listed but agrees with ICU";
      continue;
    }
    EXPECT_TRUE(fold_of(u) == icu_fold(nfd, u)) << "U+" << std::hex << u;
  }
  EXPECT_GT(checked, 300);
}

// Tone letters two and five keep both case forms as they are.
const uint16_t kCaseKept[] = {0x01A7, 0x01BC};

TEST(TextcorrOracle, CaseFormsFoldAlike) {
  int checked = 0;
  for (uint16_t u = 0x0000; u < 0x0600; ++u) {
    const corx_textcorr_entry* e = corx_textcorr_entry_of(u);
    if (e->char_class != CHAR_LETTER || (e->action != ACT_KEEP && e->action != ACT_REPLACE)) continue;
    UChar32 lower = u_tolower(u);
    if (lower == u || lower > 0xFFFF) continue;
    const corx_textcorr_entry* le = corx_textcorr_entry_of(static_cast<uint16_t>(lower));
    if (le->char_class != CHAR_LETTER) continue;
    if (u == kCaseKept[0] || u == kCaseKept[1]) {
      EXPECT_EQ(e->action, ACT_KEEP);
      EXPECT_EQ(le->action, ACT_KEEP);
      continue;
    }
    ++checked;
    EXPECT_TRUE(fold_of(u) == fold_of(static_cast<uint16_t>(lower))) << "U+" << std::hex << u;
  }
  EXPECT_GT(checked, 300);
}

#else

TEST(TextcorrOracle, NeedsIcu) { GTEST_SKIP() << "ICU not found"; }

#endif

}  // namespace
