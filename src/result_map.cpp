/*
 * result_map.cpp - translation of every result into the module's package.
 *
 * Results of other packages never leave the module untranslated: the first
 * matching row of the table below decides. Rules on the low 16 bits apply
 * whatever the package and the error bit, so a warning with the low bits of
 * "no memory" becomes an error.
 */
#include "internal.h"

namespace {

enum class Match { kPackage, kLowBits };

struct MapRow {
  Match match;
  uint32_t value;        /* package id or low 16 bits */
  quelt_error_t result;  /* 0: keep the raw result unchanged */
};

constexpr MapRow kMapRows[] = {
    {Match::kPackage, QUELT_PKG_TRACKFIND, 0},
    {Match::kLowBits, QUELT_CODE_NO_MEMORY, QUELTERR_NO_MEMORY},
    {Match::kLowBits, QUELT_CODE_NOT_FOUND, QUELTWARN_NOT_FOUND},
    {Match::kLowBits, QUELT_CODE_TIMEOUT, QUELTERR_TIMEOUT},
    {Match::kLowBits, QUELT_CODE_ABORTED, QUELTWARN_ABORTED},
    {Match::kPackage, 0x07, 0x90810404u},
    {Match::kPackage, 0x0E, 0x90810405u},
    {Match::kPackage, 0x10, 0x90810403u},
    {Match::kPackage, 0x14, 0x90810400u},
    {Match::kPackage, 0x15, 0x90810402u},
};

}  // namespace

quelt_error_t map_result_code(quelt_error_t raw) {
  if (raw == 0) return 0;
  for (const MapRow& row : kMapRows) {
    uint32_t field = row.match == Match::kPackage ? QUELT_PACKAGE(raw) : QUELT_CODE(raw);
    if (field == row.value) return row.result ? row.result : raw;
  }
  return QUELT_IS_ERROR(raw) ? QUELT_ERR(QUELT_PKG_TRACKFIND, QUELT_CODE(raw))
                             : QUELT_WARN(QUELT_PKG_TRACKFIND, QUELT_CODE(raw));
}
