// The lookup handle through the provider table: several requests in one
// execute, responses by id, progress and abort, call order, handle checks,
// the stopped provider and allocation failures.
#include "lookup_local_fixture.h"

namespace lookup_local_test {
namespace {

using HandleTest = LocalProviderTest;

// A well-formed stream print of a second of audio without a landmark.
const char kUnknownPrint[] =
    "<QLMK VERSION=\"1\" CODE=\"30\" WEAKBITS=\"9\" FRAMES=\"62\"><PAIRS COUNT=\"0\"></PAIRS>"
    "<TRIPLETS COUNT=\"0\"></TRIPLETS></QLMK>";

// Each request takes a different way into the same catalog, and `run` collects the responses in
// the order the requests were added, so r[0] to r[4] line up with the ids toc, text, id, lyric and
// fp.
TEST_F(HandleTest, SeveralRequestsAreAnsweredInOneExecute) {
  std::vector<quelt_error_t> results;
  // Each input points at one catalog entry: the offsets are those of the Café Crème disc, the
  // lower-case "ночь" has to match the capitalised title "Ночь и Город", tui 1005 belongs to
  // "さくらの夜", and "boat" occurs in the first lyric alone.
  std::vector<Kob> r = run({{"quelt_lookup_type_album", "toc", {{"quelt_lookup_data_toc", "150 15000 33000"}}},
                            {"quelt_lookup_type_album", "text", {{"quelt_lookup_data_album_title", "ночь"}}},
                            {"quelt_lookup_type_album", "id", {{"quelt_lookup_data_tui", "1005"}}},
                            {"quelt_lookup_type_lyric", "lyric", {{"quelt_lookup_data_lyric_fragment", "boat"}}},
                            {"quelt_lookup_type_album", "fp", {{"quelt_lookup_data_fpx_querydata", kUnknownPrint}}}},
                           &results);
  // This has to be an ASSERT: the lines below index r[0] to r[4], which would run past the end of
  // a shorter vector.
  ASSERT_EQ(r.size(), 5u);
  // The fingerprint request is included here: finding nothing is not an error code but a response
  // whose own response code says so.
  for (quelt_error_t rc : results) EXPECT_EQ(rc, 0u);
  EXPECT_EQ(displays(r[0].get(), "quelt_ctx_album!"), "Café Crème");
  EXPECT_EQ(displays(r[1].get(), "quelt_ctx_album!"), "Ночь и Город");
  EXPECT_EQ(displays(r[2].get(), "quelt_ctx_album!"), "さくらの夜");
  EXPECT_EQ(displays(r[3].get(), "quelt_ctx_lyric!"), "Harbour Lights");
  // A fingerprint of no recording the catalog holds: no match.
  EXPECT_EQ(value(r[4].get(), "_sdkmgr_val_response_code"), "quelt_result_no_matches");
  EXPECT_EQ(value(r[4].get(), "quelt_val_rangecount"), "0");
}

// Many requests on one handle: each is found by its own id while the
// handle grows, ids differing only in letter case are distinct, a repeated
// id is refused at any size, and every response is the answer to its own
// request, fetched in any order.
// Ids compare without regard to ASCII letter case (a batch fetch may name
// an entry in another case than it was made under).
TEST_F(HandleTest, ManyRequestsAreEachFoundByTheirId) {
  // Ids run from 0 to 299, which makes "entry-300" the first id that was not added; the not-found
  // checks rely on that.
  constexpr int kCount = 300;
  quelt_lookup_handle lookup = nullptr;
  ASSERT_EQ(iface_->lookup_create(iface_, nullptr, nullptr, &lookup), 0u);
  // Odd numbers get a capital E and even ones a small e, so the ids are in mixed case from the
  // start; `upper` turns both forms into one, for example Entry-7 into ENTRY-7.
  auto id = [](int i) { return (i % 2 ? "Entry-" : "entry-") + std::to_string(i); };
  auto upper = [&](int i) {
    std::string s = id(i);
    // toupper is defined for unsigned char values and EOF, hence the cast before the call.
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  };
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(iface_->lookup_add_request(lookup, "quelt_lookup_type_album", id(i).c_str(), "tfd", 0), 0u) << i;
    // Half of i has been added by now, whatever i is: at i = 7 the handle holds Entry-7 and the
    // retry is ENTRY-3, a duplicate of Entry-3; at i = 0 it is the id just added. The refusal is
    // thus tested at each size from 1 to 300, with a spelling that differs in case.
    ASSERT_EQ(iface_->lookup_add_request(lookup, "quelt_lookup_type_album", upper(i / 2).c_str(), "tfd", 0),
              QUELT_ERR(0x82, QUELT_CODE_ALREADY_EXISTS))
        << i;
  }
  /* Data goes to requests in reverse order: only a found request takes it. */
  for (int i = kCount - 1; i >= 0; --i) {
    // The TOC marks the request: multiples of 3 get the Café Crème disc, the others offsets that
    // match no album. Data that landed on the wrong request would show up in the responses below.
    ASSERT_EQ(iface_->lookup_add_data(lookup, id(i).c_str(), "quelt_lookup_data_toc",
                                      i % 3 == 0 ? "150 15000 33000" : "150 300", 1),
              0u);
  }
  // An unknown id gives a warning code, not an error, and adding data does not create the request.
  EXPECT_EQ(iface_->lookup_add_data(lookup, "entry-300", "quelt_lookup_data_toc", "150 300", 1),
            QUELT_WARN(0x82, QUELT_CODE_NOT_FOUND));
  ASSERT_EQ(iface_->lookup_execute(lookup, nullptr, nullptr), 0u);
  // Out of order on purpose: both ends, then numbers around 64, 128 and 256, where a growing table
  // is likely to change size. Of these, 0, 150, 63 and 255 are multiples of 3 and expect the
  // album; the rest expect an empty list.
  for (int i : {299, 0, 150, 1, 63, 64, 65, 127, 128, 255, 256}) {
    // The same response is fetched twice, once per spelling, so a fetch must not use it up.
    for (const std::string& name : {id(i), upper(i)}) {
      quelt_kob_handle response = nullptr;
      ASSERT_EQ(iface_->lookup_get_response(lookup, name.c_str(), &response), 0u) << name;
      // Takes ownership, so the response is released at the end of each round, even when a check
      // fails; `response` stays usable until then.
      Kob kept(response);
      EXPECT_EQ(displays(response, "quelt_ctx_album!"), i % 3 == 0 ? "Café Crème" : "") << name;
    }
  }
  quelt_kob_handle none = nullptr;
  EXPECT_EQ(iface_->lookup_get_response(lookup, "entry-300", &none), QUELT_WARN(0x82, QUELT_CODE_NOT_FOUND));
  EXPECT_EQ(iface_->lookup_release(lookup), 0u);
}

// Stands in for the module's status callback. The address of a Recorder travels through
// lookup_create as the user data, so the object has to outlive any execute on that handle.
struct Recorder {
  std::vector<std::pair<uint32_t, uint64_t>> seen;
  // Counts callbacks from 1. The default is far above the four reports a two-request lookup makes,
  // so such a run is not aborted.
  size_t abort_at = 1000;
  static void callback(void* data, const quelt_lookup_status* status, uint8_t* abort) {
    auto* self = static_cast<Recorder*>(data);
    self->seen.emplace_back(status->status, status->value);
    // The report is stored before the comparison, so the size is the number of the current call:
    // with abort_at = 2 the flag is set during the second callback.
    if (self->seen.size() == self->abort_at) *abort = 1;
  }
};

class CallbackTest : public LocalProviderTest {
 protected:
  // The caller releases the handle. "a" is added before "b", and the abort test depends on them
  // being answered in that order.
  quelt_lookup_handle two_requests(Recorder* recorder) {
    quelt_lookup_handle lookup = nullptr;
    EXPECT_EQ(iface_->lookup_create(iface_, &Recorder::callback, recorder, &lookup), 0u);
    for (const char* id : {"a", "b"}) {
      EXPECT_EQ(iface_->lookup_add_request(lookup, "quelt_lookup_type_album", id, "tfd", 0), 0u);
      EXPECT_EQ(iface_->lookup_add_data(lookup, id, "quelt_lookup_data_toc", "150 15000 33000", 1), 0u);
    }
    return lookup;
  }
};

TEST_F(CallbackTest, ProgressIsReportedPerRequest) {
  Recorder recorder;
  quelt_lookup_handle lookup = two_requests(&recorder);
  EXPECT_EQ(iface_->lookup_execute(lookup, nullptr, nullptr), 0u);
  // Pairs of status and value. With two requests each finished one adds 50 to the value: 1 of 2
  // gives 50, 2 of 2 gives 100. Comparing whole vectors also fixes the order and the number of
  // reports.
  std::vector<std::pair<uint32_t, uint64_t>> expected = {{8, 0}, {12, 50}, {12, 100}, {9, 100}};
  EXPECT_EQ(recorder.seen, expected);
  EXPECT_EQ(iface_->lookup_release(lookup), 0u);
}

TEST_F(CallbackTest, AbortStopsBeforeTheNextRequest) {
  Recorder recorder;
  recorder.abort_at = 2; /* after the first request */
  quelt_lookup_handle lookup = two_requests(&recorder);
  EXPECT_EQ(iface_->lookup_execute(lookup, nullptr, nullptr), QUELT_WARN(0x82, QUELT_CODE_ABORTED));
  // The reports are {8, 0} and {12, 50}; the second sets the flag. A size of 2 shows that nothing
  // more is reported after the abort, not even a closing status.
  EXPECT_EQ(recorder.seen.size(), 2u);
  quelt_kob_handle response = nullptr;
  // An abort does not discard finished work: "a" keeps its response, while "b", which was not
  // reached, answers with the abort code.
  EXPECT_EQ(iface_->lookup_get_response(lookup, "a", &response), 0u);
  quelt_manager_kob_release(response);
  // Cleared so that the null check below speaks for the fetch of "b" and not for the pointer just
  // released.
  response = nullptr;
  EXPECT_EQ(iface_->lookup_get_response(lookup, "b", &response), QUELT_WARN(0x82, QUELT_CODE_ABORTED));
  EXPECT_EQ(response, nullptr);
  EXPECT_EQ(iface_->lookup_release(lookup), 0u);
}

TEST_F(HandleTest, CallsAreChecked) {
  quelt_lookup_handle lookup = nullptr;
  ASSERT_EQ(iface_->lookup_create(iface_, nullptr, nullptr, &lookup), 0u);
  const quelt_error_t kBadArg = QUELT_ERR(0x82, QUELT_CODE_INVALID_ARG);
  EXPECT_EQ(iface_->lookup_add_request(lookup, "quelt_lookup_type_video", "x", "tfd", 0),
            QUELT_ERR(0x82, QUELT_CODE_UNSUPPORTED));
  EXPECT_EQ(iface_->lookup_add_request(lookup, "quelt_lookup_type_album", "", "tfd", 0), kBadArg);
  // The id "x" is still free here, because the refused video request above did not claim it.
  ASSERT_EQ(iface_->lookup_add_request(lookup, "quelt_lookup_type_album", "x", "tfd", 0), 0u);
  EXPECT_EQ(iface_->lookup_add_request(lookup, "quelt_lookup_type_album", "x", "tfd", 0),
            QUELT_ERR(0x82, QUELT_CODE_ALREADY_EXISTS));
  EXPECT_EQ(iface_->lookup_add_data(lookup, "nope", "quelt_lookup_data_toc", "1 2", 1), kNotFoundWarn);
  // The id exists, so the null key is the one thing wrong with this call.
  EXPECT_EQ(iface_->lookup_set_request_option(lookup, "x", nullptr, "1"), kBadArg);
  EXPECT_EQ(iface_->lookup_set_option(lookup, "quelt_lookup_option_serviceurl", "http://unused"), 0u);
  quelt_kob_handle response = nullptr;
  // The id is known but the lookup has not been executed, so the answer is a call-order error and
  // not the not-found warning.
  EXPECT_EQ(iface_->lookup_get_response(lookup, "x", &response), QUELT_ERR(0x82, QUELT_CODE_CALL_ORDER));
  ASSERT_EQ(iface_->lookup_execute(lookup, nullptr, nullptr), 0u);
  EXPECT_EQ(iface_->lookup_get_response(lookup, "unknown", &response), kNotFoundWarn);
  EXPECT_EQ(response, nullptr);
  // Executing closes the handle for input, even for an id it holds.
  EXPECT_EQ(iface_->lookup_add_data(lookup, "x", "quelt_lookup_data_toc", "1 2", 1),
            QUELT_ERR(0x82, QUELT_CODE_CALL_ORDER));

  // A handle of another kind is refused by its tag.
  uint32_t fake[16] = {0x77ADDA77u};
  // The array is larger than its one tag word, so a check that reads the start of the handle stays
  // inside real memory. It lives on the stack, so release must refuse it before freeing anything.
  auto foreign = reinterpret_cast<quelt_lookup_handle>(fake);
  EXPECT_EQ(iface_->lookup_execute(foreign, nullptr, nullptr), QUELT_ERR(0x82, QUELT_CODE_INVALID_HANDLE));
  EXPECT_EQ(iface_->lookup_release(foreign), QUELT_ERR(0x82, QUELT_CODE_INVALID_HANDLE));
  // Null counts as a bad argument, distinct from a handle with the wrong tag.
  EXPECT_EQ(iface_->lookup_release(nullptr), kBadArg);
  EXPECT_EQ(iface_->lookup_release(lookup), 0u);
}

TEST_F(HandleTest, StoppedProviderRefusesNewLookupsButFinishesOpenOnes) {
  quelt_lookup_handle lookup = nullptr;
  ASSERT_EQ(iface_->lookup_create(iface_, nullptr, nullptr, &lookup), 0u);
  ASSERT_EQ(iface_->lookup_add_request(lookup, "quelt_lookup_type_album", "x", "tfd", 0), 0u);
  ASSERT_EQ(iface_->lookup_add_data(lookup, "x", "quelt_lookup_data_tui", "1003", 1), 0u);
  // SetUp started the provider once, so this single stop really stops it while the lookup is still
  // open.
  ASSERT_EQ(quelt_lookup_local_stop(), 0u);
  quelt_lookup_handle refused = nullptr;
  EXPECT_EQ(iface_->lookup_create(iface_, nullptr, nullptr, &refused), QUELT_ERR(0x82, QUELT_CODE_NOT_INITED));
  EXPECT_EQ(refused, nullptr);
  // The catalog is searched after the stop: tui 1003 was only stored as data until now, so the
  // open lookup must still be able to read the catalog.
  EXPECT_EQ(iface_->lookup_execute(lookup, nullptr, nullptr), 0u);
  quelt_kob_handle response = nullptr;
  ASSERT_EQ(iface_->lookup_get_response(lookup, "x", &response), 0u);
  EXPECT_EQ(displays(response, "quelt_ctx_album!"), "Café Crème");
  quelt_manager_kob_release(response);
  EXPECT_EQ(iface_->lookup_release(lookup), 0u);
  // With nothing left to stop the answer is a warning.
  EXPECT_EQ(quelt_lookup_local_stop(), QUELT_WARN(0x82, QUELT_CODE_NOT_INITED));
  // Puts back the started state that SetUp left, so the stop in TearDown has a start to match.
  ASSERT_EQ(quelt_lookup_local_start(manager_, catalog_.path()), 0u);
}

TEST_F(HandleTest, StartCountsAndChecksItsArguments) {
  // The same file again is accepted and counted: the provider is now started twice, and the one
  // stop below leaves it running.
  EXPECT_EQ(quelt_lookup_local_start(manager_, catalog_.path()), 0u);
  // A provider already running on one file does not switch to another path.
  EXPECT_EQ(quelt_lookup_local_start(manager_, "/tmp/another.db"), QUELT_ERR(0x82, QUELT_CODE_INVALID_ARG));
  EXPECT_EQ(quelt_lookup_local_start(nullptr, catalog_.path()), QUELT_ERR(0x82, QUELT_CODE_INVALID_ARG));
  EXPECT_EQ(quelt_lookup_local_stop(), 0u);
  // Still started once: lookups work.
  Kob r = one({"quelt_lookup_type_album", "TFD_1", {{"quelt_lookup_data_tui", "1003"}}});
  EXPECT_EQ(displays(r.get(), "quelt_ctx_album!"), "Café Crème");
}

// Every allocation of a lookup fails in turn: each failure gives a clean
// error and leaves nothing allocated; the sweep ends when the scenario
// runs through untouched.
TEST_F(HandleTest, AllocationFailuresLeaveNothingBehind) {
  // `try_one` makes a fresh lookup and releases it on every path, which the sweep needs: it
  // compares the live allocation count before and after each run.
  auto scenario = [&](std::string* out) {
    return try_one({"quelt_lookup_type_album", "x", {{"quelt_lookup_data_track_title", "salt window"}},
                    {{"quelt_lookup_option_full_result", "1"}}},
                   out);
  };
  // A run with no failure armed supplies the text that the sweep's last, untouched run must
  // reproduce.
  std::string expected;
  ASSERT_EQ(scenario(&expected), 0u);
  expect_allocation_sweep(scenario, expected);
}

// A failing slot leaves its message in the thread's error record, for the
// module to pass on.
TEST_F(HandleTest, FailingSlotsRecordAMessage) {
  // `call` gets a fresh handle, does whatever set-up it needs without checking it, and returns the
  // code of the one call under test.
  struct Case {
    const char* name;
    std::function<quelt_error_t(const quelt_lookup_interface*, quelt_lookup_handle)> call;
    quelt_error_t code;
    const char* message;
  };
  const Case cases[] = {
      {"unknown_type",
       [](const quelt_lookup_interface* t, quelt_lookup_handle l) {
         return t->lookup_add_request(l, "quelt_lookup_type_video", "A", "", 0);
       },
       QUELT_ERR(0x82, QUELT_CODE_UNSUPPORTED), "the local catalog does not answer that kind of lookup"},
      {"same_id_twice",
       [](const quelt_lookup_interface* t, quelt_lookup_handle l) {
         t->lookup_add_request(l, "quelt_lookup_type_album", "A", "", 0);
         return t->lookup_add_request(l, "quelt_lookup_type_album", "A", "", 0);
       },
       QUELT_ERR(0x82, QUELT_CODE_ALREADY_EXISTS), "a request with that id is already on the lookup handle"},
      {"data_after_execute",
       [](const quelt_lookup_interface* t, quelt_lookup_handle l) {
         t->lookup_add_request(l, "quelt_lookup_type_album", "A", "", 0);
         t->lookup_execute(l, nullptr, nullptr);
         return t->lookup_add_data(l, "A", "quelt_lookup_data_toc", "150 900", 1);
       },
       QUELT_ERR(0x82, QUELT_CODE_CALL_ORDER), "lookup calls out of order"},
      {"unusable_toc",
       [](const quelt_lookup_interface* t, quelt_lookup_handle l) {
         t->lookup_add_request(l, "quelt_lookup_type_album", "A", "", 0);
         // 4294967446 is 2^32 + 150: cut to 32 bits it would become 150, a plausible offset, so
         // the value has to be refused as out of range and not wrapped.
         t->lookup_add_data(l, "A", "quelt_lookup_data_toc", "150 4294967446", 1);
         t->lookup_execute(l, nullptr, nullptr);
         quelt_kob_handle response = nullptr;
         // The code tested is the one the fetch gives, as a bad TOC is reported for its own
         // request. No response is expected, so there is none to release.
         return t->lookup_get_response(l, "A", &response);
       },
       QUELT_ERR(0x82, QUELT_CODE_INVALID_TOC), "the TOC is unusable: it needs 2 to 100 offsets"},
  };
  // A new handle per case lets them all use the id "A" and keeps an executed one from affecting
  // the next.
  for (const Case& c : cases) {
    quelt_lookup_handle lookup = nullptr;
    ASSERT_EQ(iface_->lookup_create(iface_, nullptr, nullptr, &lookup), 0u);
    EXPECT_EQ(c.call(iface_, lookup), c.code) << c.name;
    // Read before lookup_release, so that the record is still the one the failing call left.
    EXPECT_EQ(quelt_manager_errorinfo_get()->code, c.code) << c.name;
    // rfind with position 0 tests for a prefix, so the recorded message may continue with details
    // after the expected words.
    EXPECT_EQ(recorded_message().rfind(c.message, 0), 0u) << c.name << ": " << recorded_message();
    EXPECT_EQ(iface_->lookup_release(lookup), 0u);
  }
  // The refusal below has no lookup handle to attach to, yet it must leave a message too.
  EXPECT_EQ(quelt_lookup_local_stop(), 0u);
  quelt_lookup_handle lookup = nullptr;
  EXPECT_EQ(iface_->lookup_create(iface_, nullptr, nullptr, &lookup), QUELT_ERR(0x82, QUELT_CODE_NOT_INITED));
  EXPECT_EQ(recorded_message(), "the local catalog provider is not started (quelt_lookup_local_start)");
  EXPECT_EQ(quelt_lookup_local_start(manager_, catalog_.path()), 0u);
}

}  // namespace
}  // namespace lookup_local_test
