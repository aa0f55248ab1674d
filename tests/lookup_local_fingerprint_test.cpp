// Recordings identified from audio through the module, the fingerprint
// engine and the local catalog: each print kind finds its track and tells
// where the excerpt starts, a recording the catalog does not hold is not
// found, and hostile prints get a clear answer.
#include <chromaprint.h>
#include <math.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "catalog.h"
#include "dsp_audio.h"
#include "fp_print.h"
#include "lookup_local_fixture.h"
#include "quelt_dsp.h"
#include "quelt_dsp_interface.h"
#include "quelt_trackfind.h"
#include "synth_prints.h"

namespace lookup_local_test {
namespace {

constexpr uint32_t kRate = 22050;
constexpr double kTrackSeconds = 24;
constexpr uint32_t kTracks = 4;
constexpr uint32_t kHeldOutSeed = 99;  // music of no catalog track

const char kAlbumQeuid[] = "0100000000000F01";

std::string catalog_json() {
  std::string tracks;
  for (uint32_t i = 1; i <= kTracks; ++i) {
    if (i > 1) tracks += ",";
    tracks += "{\"title\":\"Synth " + std::to_string(i) + "\",\"duration_ms\":24000}";
  }
  return "{\"format\":\"quelt-local-catalog\",\"version\":1,"
         "\"contributors\":[{\"id\":\"OSC\",\"name\":\"The Oscillators\"}],\"albums\":[{\"qeuid\":\"" + std::string(kAlbumQeuid) +
         "\",\"title\":\"Made Up\",\"artist\":\"OSC\",\"discs\":[{\"toc\":[150,1950,3750,5550,7350],"
         "\"tracks\":[" +
         tracks + "]}]}]}";
}

// The music of track `i` (from 1) or of the held-out recording.
std::vector<float> music(uint32_t seed) { return synth_music(kTrackSeconds, kRate, seed); }

// The manager of the running test, for the engine's interface.
const quelt_manager_handle* g_manager = nullptr;

// The print of all of `mono` made by the engine with algorithm `code`,
// every block kept.
std::string engine_print(uint32_t code, const std::vector<float>& mono) {
  const void* table = nullptr;
  EXPECT_EQ(g_manager->interface_get(QUELT_IFACE_DSP_FINGERPRINT, 0, 0, &table), 0u);
  auto* fp = static_cast<const quelt_dsp_fingerprint_interface*>(table);
  if (!fp) return "";
  struct Keep {
    const quelt_dsp_fingerprint_interface* fp;
    std::vector<quelt_dsp_fp_block> blocks;
    static quelt_error_t take(void* data, void*, quelt_dsp_fp_block b) {
      static_cast<Keep*>(data)->blocks.push_back(b);
      return 0;
    }
  } keep{fp, {}};
  quelt_dsp_fp_session s = nullptr;
  EXPECT_EQ(fp->dsp_fp_create(nullptr, code, kRate, 2, 1, "", &Keep::take, &keep, &s), 0u);
  std::string pcm = to_pcm(mono, 2, 1);
  EXPECT_EQ(fp->dsp_fp_write(s, pcm.data(), uint32_t(pcm.size()), 0), 0u);
  uint32_t status = 0;
  EXPECT_EQ(fp->dsp_fp_end(s, &status), 0u);
  char* text = nullptr;
  EXPECT_EQ(fp->dsp_fp_build(s, keep.blocks.data(), uint32_t(keep.blocks.size()), &text), 0u);
  std::string out = text ? text : "";
  fp->dsp_fp_text_free(text);
  for (quelt_dsp_fp_block b : keep.blocks) fp->dsp_fp_block_release(b);
  fp->dsp_fp_release(s);
  fp->interface_release(fp);
  return out;
}

class FingerprintFindTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    ASSERT_EQ(quelt_dsp_start(manager_), 0u);
    g_manager = manager_;
    char message[512] = {0};
    ASSERT_EQ(quelt_lookup_local_catalog_import_text(catalog_.path(), catalog_json().c_str(), "fp.json", message,
                                                     sizeof message),
              0u)
        << message;
    std::vector<std::string> files, streams;
    std::vector<quelt_lookup_local_print> prints;
    for (uint32_t i = 1; i <= kTracks; ++i) {
      std::vector<float> m = music(i);
      files.push_back(engine_print(1, m));
      streams.push_back(engine_print(9, m));
    }
    for (uint32_t i = 0; i < kTracks; ++i) {
      prints.push_back({nullptr, kAlbumQeuid, i + 1, files[i].c_str(), streams[i].c_str()});
    }
    ASSERT_EQ(quelt_lookup_local_catalog_add_prints(catalog_.path(), prints.data(), uint32_t(prints.size()), message,
                                                    sizeof message),
              0u)
        << message;
    ASSERT_EQ(quelt_lookup_local_start(manager_, catalog_.path()), 0u);
    ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
    ASSERT_EQ(quelt_manager_user_create(&user_), 0u);
  }
  void TearDown() override {
    if (user_) {
      quelt_manager_user_release(user_);
      EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
    }
    quelt_lookup_local_stop();
    EXPECT_EQ(quelt_dsp_stop(), 0u);
    ManagerTest::TearDown();
  }

  // What a find answered: the title of its one result, the matched
  // position in ms and the strength; an empty title when nothing matched.
  struct Found {
    quelt_error_t rc = 0;
    std::string count;
    std::string title;
    int64_t position_ms = -1;
    int64_t strength = -1;
  };

  // Fingerprints `length` seconds of `mono` from `start` on, played
  // `speed` times as fast, with `algorithm` through a query and finds
  // tracks (or albums).
  Found identify(const char* algorithm, const std::vector<float>& mono, double start, double length, bool albums,
                 double speed = 1.0) {
    Found f;
    quelt_trackfind_query_handle q = nullptr;
    EXPECT_EQ(quelt_trackfind_query_create(user_, nullptr, nullptr, &q), 0u);
    EXPECT_EQ(quelt_trackfind_query_option_set(q, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL), 0u);
    EXPECT_EQ(quelt_trackfind_query_fingerprint_begin(q, algorithm, kRate, 16, 1), 0u);
    std::vector<float> excerpt;
    for (double at = start * kRate; at + 1 < double(mono.size()) && excerpt.size() < size_t(length * kRate);
         at += speed) {
      size_t i = size_t(at);
      double w = at - double(i);
      excerpt.push_back(float(mono[i] * (1 - w) + mono[i + 1] * w));
    }
    std::string pcm = to_pcm(excerpt, 2, 1);
    uint8_t complete = 0;
    for (size_t at = 0; at < pcm.size() && !complete; at += 8820) {
      EXPECT_EQ(quelt_trackfind_query_fingerprint_write(q, pcm.data() + at,
                                                        uint32_t(std::min<size_t>(8820, pcm.size() - at)), &complete),
                0u);
    }
    if (!complete) {
      EXPECT_EQ(quelt_trackfind_query_fingerprint_end(q), 0u);
    }
    quelt_kob_handle response = nullptr;
    f.rc = albums ? quelt_trackfind_query_find_albums(q, &response) : quelt_trackfind_query_find_tracks(q, &response);
    if (f.rc == 0) {
      f.count = value(response, "quelt_val_resultcount");
      Kob item = child(response, albums ? "quelt_ctx_album!" : "quelt_ctx_track!");
      if (item) {
        Kob shown = albums ? child(item.get(), "quelt_ctx_track!matching") : Kob();
        f.title = display(albums ? shown.get() : item.get());
        std::string pos = value(item.get(), "quelt_val_match_position_ms");
        std::string strength = value(item.get(), "quelt_val_match_strength");
        if (!pos.empty()) f.position_ms = atoll(pos.c_str());
        if (!strength.empty()) f.strength = atoll(strength.c_str());
      }
      quelt_manager_kob_release(response);
    }
    EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
    return f;
  }

  TempCatalog catalog_;
  quelt_user_handle user_ = nullptr;
};

// Each kind finds the track an excerpt comes from, albums and tracks
// alike, and reports where in the track the excerpt starts; the held-out
// recording is found by none.
TEST_F(FingerprintFindTest, EachKindFindsTheTrackAndWhereTheExcerptStarts) {
  struct Row {
    const char* name;
    const char* algorithm;
    uint32_t seed;  // track number, or kHeldOutSeed
    double start, length;
    bool albums;
    const char* title;  // empty: no match
    double speed = 1.0;
  };
  const Row rows[] = {
      {"3stream, track 2 at 7 s", QUELT_TRACKFIND_FP_3STREAM, 2, 7.0, 5, false, "Synth 2"},
      {"6stream, track 1 at 3.3 s", QUELT_TRACKFIND_FP_6STREAM, 1, 3.3, 8, false, "Synth 1"},
      {"streamfp, track 4 at 12 s, as an album", QUELT_TRACKFIND_FP_STREAMFP, 4, 12.0, 8, true, "Synth 4"},
      {"file, the whole of track 3", QUELT_TRACKFIND_FP_FILE, 3, 0.0, kTrackSeconds, false, "Synth 3"},
      {"file, track 2 from 6 s", QUELT_TRACKFIND_FP_FILE, 2, 6.0, 12, true, "Synth 2"},
      {"6stream, track 3 at 4 s, 4 % fast", QUELT_TRACKFIND_FP_6STREAM, 3, 4.0, 8, false, "Synth 3", 1.04},
      {"streamfp, track 2 at 9 s, 3 % slow", QUELT_TRACKFIND_FP_STREAMFP, 2, 9.0, 8, false, "Synth 2", 0.97},
      {"3stream, held out", QUELT_TRACKFIND_FP_3STREAM, kHeldOutSeed, 7.0, 5, false, ""},
      {"6stream, held out", QUELT_TRACKFIND_FP_6STREAM, kHeldOutSeed, 2.0, 8, true, ""},
      {"file, held out whole", QUELT_TRACKFIND_FP_FILE, kHeldOutSeed, 0.0, kTrackSeconds, false, ""},
      {"file, held out from 6 s", QUELT_TRACKFIND_FP_FILE, kHeldOutSeed, 6.0, 12, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Found f = identify(row.algorithm, music(row.seed), row.start, row.length, row.albums, row.speed);
    ASSERT_EQ(f.rc, 0u);
    EXPECT_EQ(f.title, row.title);
    if (*row.title) {
      EXPECT_EQ(f.count, "1");
      EXPECT_NEAR(double(f.position_ms), row.start * 1000, 500);
      EXPECT_GT(f.strength, 0);
      EXPECT_LE(f.strength, 100);
    } else {
      EXPECT_EQ(f.count, "0");
    }
  }
}

// Everything the stream index holds, in key order: rows of the packed
// postings and each track's key list.
std::string index_text(const std::string& path) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    const char* sql =
        "SELECT 'k' || key || ':' || n || ':' || ifnull(hex(postings), '-') FROM print_post"
        " UNION ALL SELECT 't' || track_id || ':' || ifnull(hex(stream_keys), '-') FROM track_print";
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) + std::string(" ");
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return out;
}

// Storing prints names the entry that is wrong and stores nothing then;
// storing the same prints again adds nothing.
TEST_F(FingerprintFindTest, StoringPrintsNamesTheBadEntryAndRepeatsChangeNothing) {
  std::string stream = engine_print(9, music(1));
  char message[512] = {0};
  struct Row {
    const char* name;
    quelt_lookup_local_print print;
    quelt_error_t rc;
    const char* message_has;
  };
  const Row rows[] = {
      {"no such track", {nullptr, kAlbumQeuid, 9, nullptr, stream.c_str()}, QUELT_ERR(0x82, QUELT_CODE_NOT_FOUND),
       "no track 9"},
      {"no track named", {nullptr, nullptr, 0, nullptr, stream.c_str()}, QUELT_ERR(0x82, QUELT_CODE_INVALID_ARG),
       "names no track"},
      {"a stream print that is not one", {nullptr, kAlbumQeuid, 1, nullptr, "<QLMK"},
       QUELT_ERR(0x82, QUELT_CODE_INVALID_FORMAT), "stream fingerprint cannot be read"},
      {"a file print that is not one", {nullptr, kAlbumQeuid, 1, "AQAA!!", nullptr},
       QUELT_ERR(0x82, QUELT_CODE_INVALID_FORMAT), "not base64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    quelt_lookup_local_print two[2] = {{nullptr, kAlbumQeuid, 1, nullptr, stream.c_str()}, row.print};
    EXPECT_EQ(quelt_lookup_local_catalog_add_prints(catalog_.path(), two, 2, message, sizeof message), row.rc);
    EXPECT_NE(strstr(message, "print 1"), nullptr) << message;
    EXPECT_NE(strstr(message, row.message_has), nullptr) << message;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(catalog_.path(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto count = [db](const char* sql) {
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    return n;
  };
  const int64_t postings = count("SELECT total(n) FROM print_post");
  const int64_t items = count("SELECT count(*) FROM print_item");
  EXPECT_GT(postings, 0);
  EXPECT_GT(items, 0);
  const std::string index = index_text(catalog_.path());
  const std::string file = engine_print(1, music(1));
  quelt_lookup_local_print again = {nullptr, kAlbumQeuid, 1, file.c_str(), stream.c_str()};
  EXPECT_EQ(quelt_lookup_local_catalog_add_prints(catalog_.path(), &again, 1, message, sizeof message), 0u)
      << message;
  EXPECT_EQ(count("SELECT total(n) FROM print_post"), postings);
  EXPECT_EQ(count("SELECT count(*) FROM print_item"), items);
  EXPECT_EQ(index_text(catalog_.path()), index);
  sqlite3_close(db);
}

using synth_prints::base64;
using synth_prints::file_print;

// A stream print of `count` records of one triplet hash at frames 0, 1, ...
std::string one_hash_print(uint32_t count, uint32_t hash) {
  std::vector<std::pair<uint32_t, uint32_t>> records;
  for (uint32_t i = 0; i < count; ++i) records.push_back({hash, i % 60000});
  return synth_prints::stream_print(records, 60000);
}

// A Chromaprint file print of `count` copies of one item.
std::string one_item_file_print(uint32_t count, uint32_t item) {
  return file_print(std::vector<uint32_t>(count, item));
}

// Hostile prints sent straight to the provider: each gets no match or a
// clear refusal, in bounded time and memory, never an SQL error.
TEST_F(FingerprintFindTest, HostilePrintsGetAClearAnswer) {
  const void* table = nullptr;
  ASSERT_EQ(manager_->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_FINGERPRINT, 0,
                                    &table),
            0u);
  auto* iface = static_cast<const quelt_lookup_interface*>(table);
  // A triplet hash the catalog holds, so that every record meets postings.
  std::string real = engine_print(9, music(2));
  const std::string huge(9u << 20, 'A');
  std::string random;
  for (uint32_t i = 0, x = 12345; i < 4096; ++i) random += char((x = x * 1103515245u + 12345u) >> 16);
  constexpr quelt_error_t kFormat = QUELT_ERR(0x82, QUELT_CODE_INVALID_FORMAT);
  constexpr quelt_error_t kUnsupported = QUELT_ERR(0x82, QUELT_CODE_UNSUPPORTED);
  struct Row {
    const char* name;
    const char* key;
    std::string text;
    quelt_error_t rc;  // of get_response; 0: answered, with no match
  };
  const Row rows[] = {
      {"stream: one hash a million times", "quelt_lookup_data_fpx_querydata", one_hash_print(1000000, 1u << 16), 0},
      {"stream: empty", "quelt_lookup_data_fpx_querydata", "", 0},
      {"stream: no records", "quelt_lookup_data_fpx_querydata", one_hash_print(0, 0), 0},
      {"stream: oversized", "quelt_lookup_data_fpx_querydata", huge, kFormat},
      {"stream: random bytes", "quelt_lookup_data_fpx_querydata", random, kFormat},
      {"stream: a newer version", "quelt_lookup_data_fpx_querydata",
       "<QLMK VERSION=\"2\" CODE=\"30\" WEAKBITS=\"9\" FRAMES=\"1\"></QLMK>", kUnsupported},
      {"stream: cut short", "quelt_lookup_data_fpx_querydata", real.substr(0, real.size() / 2), kFormat},
      {"file: one item 8000 times", "quelt_lookup_data_arv_querydata", one_item_file_print(8000, 0x12345678u), 0},
      {"file: oversized", "quelt_lookup_data_arv_querydata", huge, kFormat},
      {"file: random bytes", "quelt_lookup_data_arv_querydata", random, kFormat},
      {"file: a header promising millions of items", "quelt_lookup_data_arv_querydata", "AQ___w", kFormat},
      {"file: random base64", "quelt_lookup_data_arv_querydata", base64(random), kFormat},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    quelt_lookup_handle lookup = nullptr;
    ASSERT_EQ(iface->lookup_create(iface, nullptr, nullptr, &lookup), 0u);
    EXPECT_EQ(iface->lookup_add_request(lookup, "quelt_lookup_type_track", "TFD_1", "audio-block", 1), 0u);
    EXPECT_EQ(iface->lookup_add_data(lookup, "TFD_1", "quelt_lookup_data_fpx_algname", "QLMK", 1), 0u);
    EXPECT_EQ(iface->lookup_add_data(lookup, "TFD_1", row.key, row.text.c_str(), 1), 0u);
    EXPECT_EQ(iface->lookup_execute(lookup, nullptr, nullptr), 0u);
    quelt_kob_handle response = nullptr;
    EXPECT_EQ(iface->lookup_get_response(lookup, "TFD_1", &response), row.rc);
    if (row.rc == 0) {
      EXPECT_EQ(value(response, "_sdkmgr_val_response_code"), "quelt_result_no_matches");
    } else {
      const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
      EXPECT_NE(strstr(info->message, row.rc == kFormat ? "fingerprint cannot be read" : "does not answer"),
                nullptr)
          << info->message;
    }
    quelt_manager_kob_release(response);
    EXPECT_EQ(iface->lookup_release(lookup), 0u);
  }
  iface->interface_release(iface);
}

// `count` file items whose bits under `fixed` are those of `pattern` and
// whose others are random. Audio whose items vary in a few bits only (a
// narrow band, a held chord) lies near every passage of its kind.
std::vector<uint32_t> file_items(uint32_t count, uint32_t fixed, uint32_t pattern, uint32_t* state) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) {
    *state ^= *state << 13;
    *state ^= *state >> 17;
    *state ^= *state << 5;
    out.push_back((*state & ~fixed) | (pattern & fixed));
  }
  return out;
}

// The lowest bit error rate of `q` against `ref` over alignments of at
// least 16 items.
double best_bit_error_rate(const std::vector<uint32_t>& q, const std::vector<uint32_t>& ref) {
  double best = 1;
  for (int d = 16 - int(q.size()); d <= int(ref.size()) - 16; ++d) {
    uint32_t errors = 0, n = 0;
    for (int i = std::max(0, -d); i < int(q.size()) && i + d < int(ref.size()); ++i, ++n) {
      errors += uint32_t(__builtin_popcount(q[size_t(i)] ^ ref[size_t(i + d)]));
    }
    best = std::min(best, errors / (32.0 * n));
  }
  return best;
}

// A file match has to stand out from the query's chance level against the
// track. A recording the catalog does not hold, made of items as uniform as
// a track's, lies near that track everywhere: its best alignment is as
// close as a true match under a speed change, yet no better than its
// others, and is refused. True passages of that track and of a varied one
// stand far below their chance levels and are found at their place.
TEST_F(FingerprintFindTest, AFileMatchMustStandOutFromItsChanceLevel) {
  constexpr uint32_t kFixed = 0xFFFF0000u;  // the bits a uniform recording holds still
  uint32_t state = 2463534242u;
  const std::vector<uint32_t> varied = file_items(240, 0, 0, &state);
  const std::vector<uint32_t> uniform = file_items(240, kFixed, 0x5A3C0000u, &state);
  const std::vector<uint32_t> stranger = file_items(60, kFixed, 0x5A3C0000u, &state);
  const std::string varied_print = file_print(varied), uniform_print = file_print(uniform);
  const quelt_lookup_local_print prints[] = {{nullptr, kAlbumQeuid, 1, varied_print.c_str(), nullptr},
                                             {nullptr, kAlbumQeuid, 2, uniform_print.c_str(), nullptr}};
  char message[512] = {0};
  ASSERT_EQ(quelt_lookup_local_catalog_add_prints(catalog_.path(), prints, 2, message, sizeof message), 0u) << message;
  // A bar of bit errors alone would take the stranger for track 2.
  ASSERT_LT(best_bit_error_rate(stranger, uniform), 0.30);
  // 60 items of `from` from `at` on with `flips` of the low 12 bits of
  // each item wrong (the top 20 bits, the index's key, kept).
  auto excerpt = [](const std::vector<uint32_t>& from, size_t at, uint32_t flips) {
    std::vector<uint32_t> out(from.begin() + long(at), from.begin() + long(at) + 60);
    for (size_t i = 0; i < out.size(); ++i) {
      for (uint32_t f = 0; f < flips; ++f) out[i] ^= 1u << ((i * 5 + f) % 12);
    }
    return out;
  };
  const void* table = nullptr;
  ASSERT_EQ(manager_->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_FINGERPRINT, 0,
                                    &table),
            0u);
  auto* iface = static_cast<const quelt_lookup_interface*>(table);
  struct Row {
    const char* name;
    std::vector<uint32_t> items;
    const char* title;  // empty: no match
    size_t at;          // where the excerpt starts, in items
  };
  const Row rows[] = {
      {"an unknown recording as uniform as track 2", stranger, "", 0},
      {"track 2 from item 100, 1 bit in 32 wrong", excerpt(uniform, 100, 1), "Synth 2", 100},
      {"track 1 from item 50, 3 bits in 32 wrong", excerpt(varied, 50, 3), "Synth 1", 50},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    quelt_lookup_handle lookup = nullptr;
    ASSERT_EQ(iface->lookup_create(iface, nullptr, nullptr, &lookup), 0u);
    EXPECT_EQ(iface->lookup_add_request(lookup, "quelt_lookup_type_track", "TFD_1", "tfd", 0), 0u);
    EXPECT_EQ(iface->lookup_add_data(lookup, "TFD_1", "quelt_lookup_data_arv_querydata", file_print(row.items).c_str(),
                                     1),
              0u);
    EXPECT_EQ(iface->lookup_execute(lookup, nullptr, nullptr), 0u);
    quelt_kob_handle response = nullptr;
    ASSERT_EQ(iface->lookup_get_response(lookup, "TFD_1", &response), 0u);
    Kob item = child(response, "quelt_ctx_track!");
    EXPECT_EQ(item ? display(item.get()) : "", row.title);
    if (item) {
      EXPECT_NEAR(atof(value(item.get(), "quelt_val_match_position_ms").c_str()), row.at * 1365.0 / 11.025, 1);
    }
    quelt_manager_kob_release(response);
    EXPECT_EQ(iface->lookup_release(lookup), 0u);
  }
  iface->interface_release(iface);
}

}  // namespace
}  // namespace lookup_local_test

namespace lookup_local_test {
namespace {

// A failed allocation anywhere in a fingerprint lookup answers NO_MEMORY
// and leaves nothing behind, for both kinds.
TEST_F(FingerprintFindTest, AllocationFailuresInAFingerprintLookupLeaveNothingBehind) {
  const void* table = nullptr;
  ASSERT_EQ(manager_->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_FINGERPRINT, 0,
                                    &table),
            0u);
  auto* iface = static_cast<const quelt_lookup_interface*>(table);
  std::vector<float> m = music(3);
  std::vector<float> excerpt(m.begin() + 4 * kRate, m.begin() + 10 * kRate);
  const struct {
    const char* key;
    std::string text;
  } rows[] = {
      {"quelt_lookup_data_fpx_querydata", engine_print(4, excerpt)},
      {"quelt_lookup_data_arv_querydata", engine_print(1, excerpt)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    auto scenario = [&](std::string* out) -> quelt_error_t {
      quelt_lookup_handle lookup = nullptr;
      quelt_error_t rc = iface->lookup_create(iface, nullptr, nullptr, &lookup);
      if (rc) return rc;
      if (!(rc = iface->lookup_add_request(lookup, "quelt_lookup_type_album", "TFD_1", "tfd", 0)) &&
          !(rc = iface->lookup_add_data(lookup, "TFD_1", row.key, row.text.c_str(), 1)) &&
          !(rc = iface->lookup_execute(lookup, nullptr, nullptr))) {
        quelt_kob_handle response = nullptr;
        if (!(rc = iface->lookup_get_response(lookup, "TFD_1", &response))) {
          *out = describe(response);
          quelt_manager_kob_release(response);
        }
      }
      iface->lookup_release(lookup);
      return rc;
    };
    std::string expected;
    ASSERT_EQ(scenario(&expected), 0u);
    EXPECT_NE(expected.find("Made Up"), std::string::npos) << expected;
    expect_allocation_sweep(scenario, expected);
  }
  iface->interface_release(iface);
}

}  // namespace
}  // namespace lookup_local_test

namespace lookup_local_test {
namespace {

void exec_sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Replacing a track's prints takes every posting of the old ones away: the
// recording it held is no longer found there, and putting the first prints
// back gives the index it had, byte for byte; of a track named twice in
// one call the last prints are kept.
TEST_F(FingerprintFindTest, ReplacingPrintsTakesTheOldPostingsAway) {
  const std::string before = index_text(catalog_.path());
  const std::vector<float> first = music(1), other = music(kHeldOutSeed);
  const std::string file1 = engine_print(1, first), stream1 = engine_print(9, first);
  const std::string file_other = engine_print(1, other), stream_other = engine_print(9, other);
  char message[512] = {0};
  quelt_lookup_local_print replace = {nullptr, kAlbumQeuid, 1, file_other.c_str(), stream_other.c_str()};
  ASSERT_EQ(quelt_lookup_local_catalog_add_prints(catalog_.path(), &replace, 1, message, sizeof message), 0u)
      << message;
  EXPECT_EQ(identify(QUELT_TRACKFIND_FP_3STREAM, other, 7.0, 5, false).title, "Synth 1");
  EXPECT_EQ(identify(QUELT_TRACKFIND_FP_3STREAM, first, 7.0, 5, false).title, "");
  EXPECT_NE(index_text(catalog_.path()), before);
  quelt_lookup_local_print twice[2] = {replace, {nullptr, kAlbumQeuid, 1, file1.c_str(), stream1.c_str()}};
  ASSERT_EQ(quelt_lookup_local_catalog_add_prints(catalog_.path(), twice, 2, message, sizeof message), 0u)
      << message;
  EXPECT_EQ(index_text(catalog_.path()), before);
  EXPECT_EQ(identify(QUELT_TRACKFIND_FP_3STREAM, first, 7.0, 5, false).title, "Synth 1");
}

// A key stored past its cap keeps only its count, and the track's key list
// leaves it out: the search skips such a key in any case.
TEST_F(FingerprintFindTest, AKeyPastItsCapKeepsOnlyItsCount) {
  const std::string crowded = one_hash_print(400, 1u << 16);
  char message[512] = {0};
  quelt_lookup_local_print p = {nullptr, kAlbumQeuid, 2, nullptr, crowded.c_str()};
  ASSERT_EQ(quelt_lookup_local_catalog_add_prints(catalog_.path(), &p, 1, message, sizeof message), 0u) << message;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(catalog_.path(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT n, postings IS NULL, (SELECT length(stream_keys) FROM track_print"
                               " WHERE track_id = 2) FROM print_post WHERE key = ?1",
                               -1, &s, nullptr),
            SQLITE_OK);
  sqlite3_bind_int64(s, 1, (1 << 21) | (1 << 16));
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_GE(sqlite3_column_int64(s, 0), 400);
  EXPECT_EQ(sqlite3_column_int(s, 1), 1);
  EXPECT_EQ(sqlite3_column_int(s, 2), 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  quelt_lookup_local_catalog_report report;
  memset(&report, 0, sizeof report);
  report.size = sizeof report;
  EXPECT_EQ(quelt_lookup_local_catalog_check(catalog_.path(), &report, message, sizeof message), 0u) << message;
}

// A catalog whose stream postings are one row each, with a copy of every
// track's records (schema 5), is brought up to date when the provider
// opens it: the packed index it gets equals the one storing the same
// prints builds, and its recordings are found.
TEST_F(FingerprintFindTest, ACatalogOfTheRowPerPostingLayoutKeepsItsPrints) {
  TempCatalog old;
  char message[512] = {0};
  ASSERT_EQ(quelt_lookup_local_catalog_import_text(old.path(), catalog_json().c_str(), "fp.json", message,
                                                   sizeof message),
            0u)
      << message;
  std::string sql =
      "DROP TABLE print_post; ALTER TABLE track_print DROP COLUMN stream_keys;"
      "ALTER TABLE track_print ADD COLUMN stream_records BLOB;"
      "CREATE TABLE print_hash(key INTEGER NOT NULL, track_id INTEGER NOT NULL, time INTEGER NOT NULL,"
      " PRIMARY KEY(key, track_id, time)) WITHOUT ROWID;"
      "ATTACH '" + std::string(catalog_.path()) + "' AS src;"
      "INSERT INTO track_print(track_id, file_algorithm, file_items, stream_frames)"
      " SELECT track_id, file_algorithm, file_items, stream_frames FROM src.track_print;"
      "INSERT INTO print_item SELECT * FROM src.print_item;";
  for (uint32_t i = 1; i <= kTracks; ++i) {
    StreamPrint print;
    LocalMessage why;
    ASSERT_EQ(local_stream_print_read(engine_print(9, music(i)).c_str(), &print, &why), 0u);
    std::string hex;
    char b[24];
    for (size_t r = 0; r < print.records.size(); ++r) {
      const LmRecord& rec = print.records[r];
      for (uint32_t v : {rec.hash, rec.time}) {
        snprintf(b, sizeof b, "%02X%02X%02X%02X", v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24);
        hex += b;
      }
      sql += "INSERT INTO print_hash VALUES(" + std::to_string(rec.hash) + "," + std::to_string(i) + "," +
             std::to_string(rec.time) + ");";
    }
    sql += "UPDATE track_print SET stream_records = x'" + hex + "' WHERE track_id = " + std::to_string(i) + ";";
  }
  exec_sql(old.path(), "BEGIN;" + sql + "COMMIT; DETACH src; PRAGMA user_version=5;");

  quelt_lookup_local_stop();
  ASSERT_EQ(quelt_lookup_local_start(manager_, old.path()), 0u);
  EXPECT_EQ(index_text(old.path()), index_text(catalog_.path()));
  Found f = identify(QUELT_TRACKFIND_FP_3STREAM, music(2), 7.0, 5, false);
  EXPECT_EQ(f.title, "Synth 2");
  EXPECT_NEAR(double(f.position_ms), 7000, 500);
  EXPECT_EQ(identify(QUELT_TRACKFIND_FP_FILE, music(3), 0.0, kTrackSeconds, false).title, "Synth 3");
  quelt_lookup_local_catalog_report report;
  memset(&report, 0, sizeof report);
  report.size = sizeof report;
  EXPECT_EQ(quelt_lookup_local_catalog_check(old.path(), &report, message, sizeof message), 0u) << message;
  EXPECT_EQ(report.schema_version, uint32_t(LOCAL_SCHEMA_VERSION));
}

// A failed allocation anywhere in storing a print that replaces another
// answers NO_MEMORY and leaves the index as it was.
TEST_F(FingerprintFindTest, AllocationFailuresInStoringPrintsLeaveTheIndexAsItWas) {
  const std::string before = index_text(catalog_.path());
  const std::string stream_other = engine_print(9, music(kHeldOutSeed)), stream1 = engine_print(9, music(1));
  const std::string file1 = engine_print(1, music(1));
  char message[512] = {0};
  quelt_lookup_local_print replace = {nullptr, kAlbumQeuid, 1, nullptr, stream_other.c_str()};
  quelt_lookup_local_print restore = {nullptr, kAlbumQeuid, 1, file1.c_str(), stream1.c_str()};
  ASSERT_EQ(quelt_lookup_local_catalog_add_prints(catalog_.path(), &replace, 1, message, sizeof message), 0u);
  const std::string after = index_text(catalog_.path());
  ASSERT_EQ(quelt_lookup_local_catalog_add_prints(catalog_.path(), &restore, 1, message, sizeof message), 0u);
  ASSERT_EQ(index_text(catalog_.path()), before);
  expect_allocation_sweep(
      [&](std::string* out) -> quelt_error_t {
        quelt_error_t rc = quelt_lookup_local_catalog_add_prints(catalog_.path(), &replace, 1, message, sizeof message);
        if (rc == 0) {
          *out = index_text(catalog_.path());
        } else {
          EXPECT_EQ(index_text(catalog_.path()), before);
        }
        return rc;
      },
      after);
}

// Stream lookups from several threads while another thread replaces a
// track's prints again and again: every lookup of a track that is not
// being replaced finds it at its place, never an error, as if alone.
TEST_F(FingerprintFindTest, ThreadsLookUpWhilePrintsAreReplaced) {
  const void* table = nullptr;
  ASSERT_EQ(manager_->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_FINGERPRINT, 0,
                                    &table),
            0u);
  auto* iface = static_cast<const quelt_lookup_interface*>(table);
  std::vector<std::string> excerpts;
  for (uint32_t t = 2; t <= kTracks; ++t) {
    const std::vector<float> m = music(t);
    excerpts.push_back(engine_print(4, std::vector<float>(m.begin() + 6 * kRate, m.begin() + 12 * kRate)));
  }
  const std::string stream1 = engine_print(9, music(1)), stream_other = engine_print(9, music(kHeldOutSeed));
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    char message[256];
    for (int i = 0; i < 6; ++i) {
      quelt_lookup_local_print p = {nullptr, kAlbumQeuid, 1, nullptr, (i % 2 ? stream1 : stream_other).c_str()};
      if (quelt_lookup_local_catalog_add_prints(catalog_.path(), &p, 1, message, sizeof message) == 0) ++writes;
    }
    stop = true;
  });
  constexpr int kThreads = 4;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> readers;
  for (int r = 0; r < kThreads; ++r) {
    readers.emplace_back([&, r] {
      for (int round = 0; round < 40 && (round < 3 || !stop); ++round) {
        const size_t e = size_t(r + round) % excerpts.size();
        quelt_lookup_handle lookup = nullptr;
        if (iface->lookup_create(iface, nullptr, nullptr, &lookup) != 0) {
          failures[r] = "lookup_create failed";
          return;
        }
        iface->lookup_add_request(lookup, "quelt_lookup_type_track", "TFD_1", "audio-block", 1);
        iface->lookup_add_data(lookup, "TFD_1", "quelt_lookup_data_fpx_querydata", excerpts[e].c_str(), 1);
        quelt_kob_handle response = nullptr;
        quelt_error_t rc = iface->lookup_execute(lookup, nullptr, nullptr);
        if (rc == 0) rc = iface->lookup_get_response(lookup, "TFD_1", &response);
        const std::string got = rc == 0 ? describe(response) : "";
        if (rc != 0 || got.find("Synth " + std::to_string(e + 2)) == std::string::npos) {
          failures[r] = "excerpt of track " + std::to_string(e + 2) + ": rc " + std::to_string(rc) + " " + got;
        }
        quelt_manager_kob_release(response);
        iface->lookup_release(lookup);
        if (!failures[r].empty()) return;
      }
    });
  }
  writer.join();
  for (std::thread& t : readers) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(writes, 6);
  iface->interface_release(iface);
}

// Postings that cannot be read answer a damaged catalog with what to do,
// never a wrong match, and the catalog check counts them.
TEST_F(FingerprintFindTest, DamagedPostingsAreReportedNotMatched) {
  exec_sql(catalog_.path(), "UPDATE print_post SET postings = x'00' WHERE postings IS NOT NULL");
  const void* table = nullptr;
  ASSERT_EQ(manager_->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_FINGERPRINT, 0,
                                    &table),
            0u);
  auto* iface = static_cast<const quelt_lookup_interface*>(table);
  const std::vector<float> m = music(2);
  const std::string excerpt = engine_print(4, std::vector<float>(m.begin() + 7 * kRate, m.begin() + 12 * kRate));
  quelt_lookup_handle lookup = nullptr;
  ASSERT_EQ(iface->lookup_create(iface, nullptr, nullptr, &lookup), 0u);
  EXPECT_EQ(iface->lookup_add_request(lookup, "quelt_lookup_type_track", "TFD_1", "audio-block", 1), 0u);
  EXPECT_EQ(iface->lookup_add_data(lookup, "TFD_1", "quelt_lookup_data_fpx_querydata", excerpt.c_str(), 1), 0u);
  EXPECT_EQ(iface->lookup_execute(lookup, nullptr, nullptr), 0u);
  quelt_kob_handle response = nullptr;
  EXPECT_EQ(iface->lookup_get_response(lookup, "TFD_1", &response), QUELT_ERR(0x82, QUELT_LOOKUP_LOCAL_CODE_DAMAGED));
  const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
  ASSERT_NE(info->message, nullptr);
  EXPECT_NE(strstr(info->message, "catalog is damaged"), nullptr) << info->message;
  EXPECT_EQ(response, nullptr);
  EXPECT_EQ(iface->lookup_release(lookup), 0u);
  iface->interface_release(iface);
  quelt_lookup_local_catalog_report report;
  memset(&report, 0, sizeof report);
  report.size = sizeof report;
  char message[512] = {0};
  EXPECT_EQ(quelt_lookup_local_catalog_check(catalog_.path(), &report, message, sizeof message),
            QUELT_ERR(0x82, QUELT_LOOKUP_LOCAL_CODE_DAMAGED));
  EXPECT_NE(strstr(message, "fingerprint index rows"), nullptr) << message;
}

}  // namespace
}  // namespace lookup_local_test
