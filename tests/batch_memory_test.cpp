/*
 * Allocation failures over a batch's whole life: each allocation of each
 * step fails in turn, after the steps before it ran normally. A failing
 * step answers an error (or a not-found warning when the provider's answer
 * could not be built), hands out nothing, and everything is given back.
 */
#include <functional>
#include <string>
#include <vector>

#include "batch_fixture.h"

namespace {

using BatchMemoryTest = FindTest;

// State of one pass through the steps. `user` and `album` are borrowed from the test, while
// `batch` belongs to the pass and stays null until the create step succeeds. The batch keeps the
// address of `progress` as its callback data, so a Life must stay in place until its batch is
// released.
struct Life {
  quelt_user_handle user = nullptr;
  quelt_trackfind_batch_handle batch = nullptr;
  quelt_kob_handle album = nullptr; /* the data-object input */
  BatchProgress progress;
};

// Returns the result of the fetch alone; failures while walking the answer are ignored. An
// allocation that fails during the walk thus counts as hit although the step reports 0.
quelt_error_t fetch_into(Life& life, const char* id) {
  quelt_kob_handle answer = reinterpret_cast<quelt_kob_handle>(0x77);
  quelt_error_t rc = quelt_trackfind_batch_response_get(life.batch, id, &answer);
  if (rc == 0) {
    /* Walking the answer allocates too. */
    quelt_kob_handle first = nullptr;
    // Album answers and match answers keep their results under different child keys, so the second
    // is tried when the first gives nothing. If both fail, `first` is still null below.
    if (quelt_manager_kob_child_get(answer, "quelt_ctx_album!", 1, 0, &first) != 0) {
      quelt_manager_kob_child_get(answer, "quelt_ctx_response_match!", 1, 0, &first);
    }
    const char* text = nullptr;
    quelt_manager_kob_value_get(first, "_sdkmgr_val_lookup_type", 1, &text);
    quelt_manager_kob_release(first);
    quelt_manager_kob_release(answer);
  } else if (answer != reinterpret_cast<quelt_kob_handle>(0x77)) {
    ADD_FAILURE() << "a failed fetch handed out an answer";
  }
  return rc;
}

// One call on the state that the earlier steps left in the Life, returning that call's result.
struct Step {
  const char* name;
  std::function<quelt_error_t(Life&)> run;
};

// The order is a dependency chain: entries come before their inputs, inputs before the search, and
// the search before the fetches. T, C and K cover text, TOC with fingerprint, and data-object
// input; M is made after the clear for the match search.
const std::vector<Step>& life_steps() {
  static const std::vector<Step> steps = {
      {"create", [](Life& l) {
         quelt_trackfind_batch_handle b = reinterpret_cast<quelt_trackfind_batch_handle>(0x77);
         quelt_error_t rc = quelt_trackfind_batch_create(l.user, batch_on_status, &l.progress, &b);
         // Stored only on success, so after a failed create the cleanup gets a null batch and not
         // the marker.
         if (rc == 0) l.batch = b;
         else if (b != reinterpret_cast<quelt_trackfind_batch_handle>(0x77)) ADD_FAILURE() << "handed out";
         return rc;
       }},
      {"option", [](Life& l) { return quelt_trackfind_batch_option_set(l.batch, "quelt_trackfind_option_enable_eq", "1"); }},
      {"entry T", [](Life& l) { return quelt_trackfind_batch_query_create(l.batch, "T"); }},
      {"text T", [](Life& l) {
         return quelt_trackfind_batch_query_set_text(l.batch, "T", QUELT_TRACKFIND_FIELD_ALBUM, "Night");
       }},
      {"entry C", [](Life& l) { return quelt_trackfind_batch_query_create(l.batch, "C"); }},
      {"toc C", [](Life& l) { return quelt_trackfind_batch_query_set_toc_string(l.batch, "C", "150 18072 32800"); }},
      {"offset C", [](Life& l) { return quelt_trackfind_batch_query_add_toc_offset(l.batch, "C", 40000); }},
      {"fp C", [](Life& l) { return quelt_trackfind_batch_query_set_fp_data(l.batch, "C", "FP1", QUELT_TRACKFIND_FP_FILE); }},
      {"entry K", [](Life& l) { return quelt_trackfind_batch_query_create(l.batch, "K"); }},
      {"kob K", [](Life& l) { return quelt_trackfind_batch_query_set_kob(l.batch, "K", l.album); }},
      {"find albums", [](Life& l) { return quelt_trackfind_batch_find_albums(l.batch); }},
      {"fetch T", [](Life& l) { return fetch_into(l, "T"); }},
      {"fetch C", [](Life& l) { return fetch_into(l, "C"); }},
      {"fetch K", [](Life& l) { return fetch_into(l, "K"); }},
      {"clear", [](Life& l) { return quelt_trackfind_batch_clear(l.batch); }},
      {"entry M", [](Life& l) { return quelt_trackfind_batch_query_create(l.batch, "M"); }},
      {"text M", [](Life& l) {
         return quelt_trackfind_batch_query_set_text(l.batch, "M", QUELT_TRACKFIND_FIELD_TITLE, "Night");
       }},
      {"find matches", [](Life& l) { return quelt_trackfind_batch_find_matches(l.batch); }},
      {"fetch M", [](Life& l) { return fetch_into(l, "M"); }},
  };
  return steps;
}

// For each step `k`, allocation `n` fails in a fresh pass, with `n` rising until the step finishes
// without reaching it. A step with three allocations runs four times: 1 to 3 are hit, and at 4
// nothing fails, so it must return 0 and the loop moves on.
TEST_F(BatchMemoryTest, EveryAllocationOfEveryStepMayFail) {
  provider_->answer = [](const RecordedRequest& r) {
    /* The provider answers under the id the fetch asks for in any case. */
    return batch_answer(r, 2);
  };
  quelt_kob_handle album = answers::with(answers::titled("quelt_ctx_album", "Night", "Ana"), "quelt_val_tui", "123");
  const std::vector<Step>& steps = life_steps();
  for (size_t k = 0; k < steps.size(); ++k) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(steps[k].name) + ", allocation #" + std::to_string(n));
      // Taken before the pass creates anything, and compared after the release. The shared album
      // exists at both moments, so it doesn't disturb the comparison.
      uint64_t live = quelt_manager_mem_live_count();
      Life life;
      life.user = user_;
      life.album = album;
      // Runs with no failure armed, so these steps must all succeed.
      for (size_t j = 0; j < k; ++j) ASSERT_EQ(steps[j].run(life), 0u) << steps[j].name;
      quelt_manager_mem_fail_nth(n);
      quelt_error_t rc = steps[k].run(life);
      // Read before the counter is disarmed, and disarmed before the cleanup, so that the release
      // below can't be the one to meet the failure.
      bool hit = quelt_manager_mem_fail_hit();
      quelt_manager_mem_fail_nth(0);
      // A result of 0 despite a hit is allowed, but an error without a hit is not.
      if (rc != 0) {
        EXPECT_TRUE(QUELT_IS_ERROR(rc) || rc == QUELTWARN_NOT_FOUND) << std::hex << rc;
        EXPECT_TRUE(hit) << "failed without an allocation failure: " << std::hex << rc;
      }
      EXPECT_EQ(quelt_trackfind_batch_release(life.batch), 0u);
      EXPECT_EQ(quelt_manager_mem_live_count(), live) << "nothing of the batch remains";
      if (!hit) {
        EXPECT_EQ(rc, 0u);
        break;
      }
      // Stops the loop if a step keeps reaching ever higher allocations.
      ASSERT_LT(n, 2000u);
    }
  }
  quelt_manager_kob_release(album);
}

}  // namespace
