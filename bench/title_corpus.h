// The generated corpus of song titles and names in mixed scripts that the
// text benchmarks share: the file named by TEXTCORR_CORPUS, or
// textcorr_titles.txt in the working directory, written by
// scripts/gen_title_corpus.py on first use.
#ifndef QUELT_BENCH_TITLE_CORPUS_H
#define QUELT_BENCH_TITLE_CORPUS_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

// Every line of the corpus (empty ones included), generating it first when
// the file is missing; no lines when it cannot be made.
inline std::vector<std::string> load_title_corpus() {
  const char* env = getenv("TEXTCORR_CORPUS");
  std::string path = env ? env : "textcorr_titles.txt";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::string file = __FILE__;
    std::string root = file.substr(0, file.rfind("/bench/"));
    std::string cmd = "python3 '" + root + "/scripts/gen_title_corpus.py' --output '" + path + "'";
    if (std::system(cmd.c_str()) != 0) fprintf(stderr, "corpus generation failed: %s\n", cmd.c_str());
  }
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

#endif
