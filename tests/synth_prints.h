/*
 * synth_prints.h - made-up prints for the fingerprint tests: a stream print
 * of chosen triplet records and a Chromaprint file print of chosen items,
 * so a test controls exactly which hashes a catalog or a query holds.
 */
#ifndef QUELT_TEST_SYNTH_PRINTS_H
#define QUELT_TEST_SYNTH_PRINTS_H

#include <chromaprint.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace synth_prints {

// Base64 of `bytes`, standard alphabet with padding.
inline std::string base64(const std::string& bytes) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
    out += k[v >> 18 & 63];
    out += k[v >> 12 & 63];
    out += i + 1 < bytes.size() ? k[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? k[v & 63] : '=';
  }
  return out;
}

// A stream print of `frames` frames holding the triplet records (hash,
// frame) and no pairs.
inline std::string stream_print(const std::vector<std::pair<uint32_t, uint32_t>>& records, uint32_t frames) {
  std::string bytes;
  for (auto [hash, t] : records) {
    const char r[6] = {char(hash), char(hash >> 8), char(hash >> 16), char(hash >> 24), char(t), char(t >> 8)};
    bytes.append(r, 6);
  }
  return "<QLMK VERSION=\"1\" CODE=\"30\" WEAKBITS=\"9\" FRAMES=\"" + std::to_string(frames) +
         "\"><PAIRS COUNT=\"0\"></PAIRS><TRIPLETS COUNT=\"" + std::to_string(records.size()) + "\">" + base64(bytes) +
         "</TRIPLETS></QLMK>";
}

// A Chromaprint file print of `items`.
inline std::string file_print(const std::vector<uint32_t>& items) {
  char* text = nullptr;
  int size = 0;
  chromaprint_encode_fingerprint(items.data(), int(items.size()), 1, &text, &size, 1);
  std::string out(text, size_t(size));
  chromaprint_dealloc(text);
  return out;
}

}  // namespace synth_prints

#endif /* QUELT_TEST_SYNTH_PRINTS_H */
