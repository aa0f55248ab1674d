// Misspelt queries for the text benchmarks: one edit (insertion, deletion,
// substitution, transposition of neighbours) at a random place of one word
// of four or more Latin letters, drawn from a generator whose sequence is
// the same on every machine and library version.
#ifndef QUELT_BENCH_MISSPELL_H
#define QUELT_BENCH_MISSPELL_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace bench_misspell {

// A small deterministic generator (splitmix64): the same queries on every
// machine and library version.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return n ? next() % n : 0; }
  double real() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

inline std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// One edit at a random place of one word of four or more Latin letters of
// `title` or `artist` (either may be null); false when neither has one.
inline bool misspell(Rng& rng, std::string* title, std::string* artist) {
  struct Word {
    std::string* text;
    size_t at, length;
  };
  std::vector<Word> words;
  for (std::string* field : {title, artist}) {
    if (!field) continue;
    size_t i = 0;
    while (i < field->size()) {
      size_t j = i;
      while (j < field->size() && ((*field)[j] | 0x20) >= 'a' && ((*field)[j] | 0x20) <= 'z') ++j;
      bool word_ends = j == field->size() || (*field)[j] == ' ';
      bool word_starts = i == 0 || (*field)[i - 1] == ' ';
      if (j - i >= 4 && word_starts && word_ends) words.push_back({field, i, j - i});
      i = std::max(j, i + 1);
    }
  }
  if (words.empty()) return false;
  const Word& w = words[rng.below(words.size())];
  std::string word = lower(w.text->substr(w.at, w.length));
  const std::string original = word;
  while (word == original) {
    char letter = static_cast<char>('a' + rng.below(26));
    switch (rng.below(4)) {
      case 0:  // insertion
        word.insert(rng.below(word.size() + 1), 1, letter);
        break;
      case 1:  // deletion
        word.erase(rng.below(word.size()), 1);
        break;
      case 2:  // substitution
        word[rng.below(word.size())] = letter;
        break;
      default: {  // transposition of neighbours
        size_t at = rng.below(word.size() - 1);
        std::swap(word[at], word[at + 1]);
      }
    }
  }
  w.text->replace(w.at, w.length, word);
  return true;
}

}  // namespace bench_misspell

#endif  // QUELT_BENCH_MISSPELL_H
