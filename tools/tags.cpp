// tags.cpp - tags_read with TagLib's property interface, which names the
// album artist and the disc number for every format (ID3v2, Vorbis
// comments, RIFF INFO, ...); see tags.h.
#include "tags.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include <taglib/fileref.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

namespace {

std::mutex g_taglib;

void copy(char* out, size_t size, const TagLib::String& text) {
  std::string s = text.to8Bit(true);
  snprintf(out, size, "%s", s.c_str());
}

// The first value of `key` ("" when absent).
TagLib::String first(const TagLib::PropertyMap& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->second.isEmpty()) return TagLib::String();
  return it->second.front();
}

// The leading number of a text such as "3/12" or "2001-05-04", or 0.
unsigned leading_number(const TagLib::String& text, unsigned max) {
  std::string s = text.to8Bit(true);
  const char* p = s.c_str();
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return 0;
  unsigned long v = strtoul(p, nullptr, 10);
  return v <= max ? unsigned(v) : 0;
}

}  // namespace

extern "C" int tags_read(const char* path, tags* out) {
  memset(out, 0, sizeof *out);
  try {
    std::lock_guard<std::mutex> lock(g_taglib);
    TagLib::FileRef ref(path, false);
    if (ref.isNull() || !ref.file() || !ref.file()->isValid()) return 0;
    TagLib::PropertyMap map = ref.file()->properties();
    TagLib::String artist = first(map, "ALBUMARTIST");
    if (artist.isEmpty()) artist = first(map, "ARTIST");
    copy(out->album, sizeof out->album, first(map, "ALBUM"));
    copy(out->artist, sizeof out->artist, artist);
    copy(out->title, sizeof out->title, first(map, "TITLE"));
    out->track = leading_number(first(map, "TRACKNUMBER"), 9999);
    out->disc = leading_number(first(map, "DISCNUMBER"), 99);
    out->year = leading_number(first(map, "DATE"), 9999);
    if (out->year < 1000) out->year = 0;
    return 1;
  } catch (...) {
    memset(out, 0, sizeof *out);
    return 0;
  }
}
