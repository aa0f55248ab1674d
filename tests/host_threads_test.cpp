// Host operations called from many threads at once (run under
// ThreadSanitizer): references, registry lookups, user options and kob
// trees stay consistent.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "quelt_host.h"
#include "quelt_host_interfaces.h"
#include "quelt_manager.h"
#include "quelt_manager_test.h"

namespace {

// Stresses one host from eight threads, first with mixed calls on a shared user and a shared root
// kob, then with trees that link into one shared artist. Worker threads count unexpected results
// in their own slot of an error vector, and the main thread checks the slots after joining. Exact
// child counts, reference counts and a final live count of zero then show that no update was lost
// and nothing leaked.
constexpr int kThreads = 8;
constexpr int kRounds = 200;

TEST(HostThreads, SharedObjectsUnderConcurrentUse) {
  const quelt_manager_handle* mgr = nullptr;
  ASSERT_EQ(quelt_manager_start(&mgr), 0u);
  quelt_user_handle user = nullptr;
  ASSERT_EQ(quelt_manager_user_create(&user), 0u);
  quelt_kob_handle root = nullptr;
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_response_album", 0, &root), 0u);

  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is never resized, so plain ints need no
  // lock. They are read after the joins.
  std::vector<int> errors(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const void* iface = nullptr;
      for (int i = 0; i < kRounds; ++i) {
        if (mgr->interface_get(QUELT_IFACE_KOB, 0, 0, &iface) != 0) ++errors[t];
        auto* kob = static_cast<const quelt_kob_interface*>(iface);
        quelt_kob_handle album = nullptr;
        if (quelt_manager_kob_native_create("quelt_ctx_album", 0, &album) != 0) ++errors[t];
        if (quelt_manager_kob_value_add(album, "quelt_val_title", "x") != 0) ++errors[t];
        if (quelt_manager_kob_child_add(root, "quelt_ctx_album!", album) != 0) ++errors[t];
        uint32_t count = 0;
        // This thread has just added an album and nobody removes one, so a count of zero would
        // mean a lost insert.
        if (kob->kob_child_count(root, "quelt_ctx_album!", &count) != 0 || count == 0) ++errors[t];
        quelt_kob_handle first = nullptr;
        if (kob->kob_child_get(root, "quelt_ctx_album!", 1, 0, &first) != 0) ++errors[t];
        // The lookup handed out a reference of its own, so it is released separately from the
        // album created in this round.
        kob->kob_release(first);
        kob->kob_release(album);
        // Odd threads use "a" and even ones "A". Keys ignore case, so all threads compete for the
        // same option.
        if (quelt_manager_user_option_set(user, t % 2 ? "a" : "A", "v") != 0) ++errors[t];
        const char* value = nullptr;
        if (quelt_manager_user_option_get(user, "a", &value) != 0) ++errors[t];
        host_errorinfo_set(static_cast<quelt_error_t>(t), 0, "api", "m");
        // Every thread stores its own number and must read it back while the others store theirs,
        // which requires error information kept per thread.
        if (quelt_manager_errorinfo_get()->code != static_cast<quelt_error_t>(t)) ++errors[t];
        kob->interface_release(iface);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], 0) << "thread " << t;
  uint32_t count = 0;
  EXPECT_EQ(quelt_manager_kob_child_count(root, "quelt_ctx_album!", &count), 0u);
  // Eight threads with 200 rounds each leave 1600 albums under the root.
  EXPECT_EQ(count, static_cast<uint32_t>(kThreads * kRounds));
  EXPECT_EQ(quelt_manager_interface_refcount(QUELT_IFACE_KOB), 0u);
  // The root holds the last references to the albums, so this release must free all of them for
  // the live count to reach zero.
  EXPECT_EQ(quelt_manager_kob_release(root), 0u);
  EXPECT_EQ(quelt_manager_user_release(user), 0u);
  EXPECT_EQ(quelt_manager_stop(), 0u);
  EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
}

// Answer trees built and released by many threads at once, all sharing one
// artist: links into the shared kob, refused cycles and whole-tree releases
// keep its references exact.
TEST(HostThreads, TreesSharingAChildBuiltAndReleasedConcurrently) {
  const quelt_manager_handle* mgr = nullptr;
  ASSERT_EQ(quelt_manager_start(&mgr), 0u);
  quelt_kob_handle artist = nullptr;
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_artist", 0, &artist), 0u);
  quelt_kob_handle name = nullptr;
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_name", 0, &name), 0u);
  ASSERT_EQ(quelt_manager_kob_child_add(artist, "quelt_ctx_name!off", name), 0u);

  std::vector<std::thread> threads;
  std::vector<int> errors(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        quelt_kob_handle album = nullptr;
        if (quelt_manager_kob_native_create("quelt_ctx_album", 0, &album) != 0) ++errors[t];
        for (int k = 0; k < 3; ++k) {
          quelt_kob_handle track = nullptr;
          if (quelt_manager_kob_native_create("quelt_ctx_track", 0, &track) != 0) ++errors[t];
          if (quelt_manager_kob_value_add(track, "quelt_val_track_number", "1") != 0) ++errors[t];
          // From here the track leads to the shared artist, so the eight threads keep adding
          // references to the same kob.
          if (quelt_manager_kob_child_add(track, "quelt_ctx_artist!", artist) != 0) ++errors[t];
          if (quelt_manager_kob_child_add(album, "quelt_ctx_track!", track) != 0) ++errors[t];
          if (quelt_manager_kob_child_add(album, "quelt_ctx_track!number", track) != 0) ++errors[t];
          // The track already links to the artist, so this link would close a cycle and must be
          // refused.
          if (quelt_manager_kob_child_add(artist, "quelt_ctx_track!", track) == 0) ++errors[t];
          // The album's links keep the track alive after this release.
          quelt_manager_kob_release(track);
        }
        // A longer cycle: album to track to artist to name and back to album. The check has to
        // follow the whole chain.
        if (quelt_manager_kob_child_add(name, "quelt_ctx_album!", album) == 0) ++errors[t];
        quelt_manager_kob_release(album);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], 0) << "thread " << t;
  // The 4800 track links (8 * 200 * 3) are gone with their albums, leaving the reference from
  // creation.
  EXPECT_EQ(quelt_manager_kob_refcount(artist), 1u);
  // One reference from creation and one held by the artist's link.
  EXPECT_EQ(quelt_manager_kob_refcount(name), 2u);
  quelt_manager_kob_release(name);
  EXPECT_EQ(quelt_manager_kob_release(artist), 0u);
  EXPECT_EQ(quelt_manager_stop(), 0u);
  EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
}

// Objects made on every thread validate on every other thread, with the
// wrong tag they mismatch, and once released they are reported stale
// everywhere, while the other threads keep working on their own.
TEST(HostThreads, ObjectsOfEveryThreadValidateEverywhereAndGoStale) {
  const quelt_manager_handle* mgr = nullptr;
  ASSERT_EQ(quelt_manager_start(&mgr), 0u);
  const void* iface = nullptr;
  ASSERT_EQ(mgr->interface_get(QUELT_IFACE_HANDLEMANAGER, 0, 0, &iface), 0u);
  auto* hm = static_cast<const quelt_handlemanager_interface*>(iface);
  constexpr int kPerThread = 300;
  constexpr quelt_error_t kInvalidHandle = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_HANDLE);
  constexpr quelt_error_t kMismatch = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_HANDLE_MISMATCH);
  std::vector<std::vector<quelt_kob_handle>> kobs(kThreads);
  std::vector<int> errors(kThreads, 0);
  auto each_thread = [&](auto step) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { step(t); });
    for (auto& th : threads) th.join();
  };
  each_thread([&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      quelt_kob_handle kob = nullptr;
      if (quelt_manager_kob_native_create("quelt_ctx_album", 0, &kob) != 0) ++errors[t];
      kobs[t].push_back(kob);
    }
  });
  each_thread([&](int t) {
    for (const auto& theirs : kobs) {
      for (quelt_kob_handle kob : theirs) {
        if (hm->kob_handle_validate(kob) != 0) ++errors[t];
        if (hm->user_handle_validate(reinterpret_cast<quelt_user_handle>(kob)) != kMismatch) ++errors[t];
      }
    }
  });
  // The even threads release theirs while the odd ones add values to theirs.
  each_thread([&](int t) {
    for (quelt_kob_handle kob : kobs[t]) {
      if (t % 2 == 0) {
        if (quelt_manager_kob_release(kob) != 0) ++errors[t];
      } else if (quelt_manager_kob_value_add(kob, "quelt_val_title", "x") != 0) {
        ++errors[t];
      }
    }
  });
  each_thread([&](int t) {
    for (int other = 0; other < kThreads; ++other) {
      for (quelt_kob_handle kob : kobs[other]) {
        quelt_error_t want = other % 2 == 0 ? kInvalidHandle : 0;
        if (hm->kob_handle_validate(kob) != want) ++errors[t];
      }
    }
  });
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], 0) << "thread " << t;
  for (int t = 1; t < kThreads; t += 2) {
    for (quelt_kob_handle kob : kobs[t]) EXPECT_EQ(quelt_manager_kob_release(kob), 0u);
  }
  hm->interface_release(hm);
  EXPECT_EQ(quelt_manager_stop(), 0u);
  EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
}

// A kob shared by many threads is referenced and released from all of
// them at once; the count ends where it began.
TEST(HostThreads, SharedKobReferencesStayExactAcrossThreads) {
  const quelt_manager_handle* mgr = nullptr;
  ASSERT_EQ(quelt_manager_start(&mgr), 0u);
  quelt_kob_handle shared = nullptr;
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_artist", 0, &shared), 0u);
  ASSERT_EQ(quelt_manager_kob_value_add(shared, "quelt_val_display", "Ghost"), 0u);
  std::vector<int> errors(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds * 5; ++i) {
        if (quelt_manager_kob_addref(shared) != 0) ++errors[t];
        const char* text = nullptr;
        if (quelt_manager_kob_value_get(shared, "quelt_val_display", 1, &text) != 0 || strcmp(text, "Ghost") != 0) {
          ++errors[t];
        }
        if (quelt_manager_kob_release(shared) != 0) ++errors[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], 0) << "thread " << t;
  EXPECT_EQ(quelt_manager_kob_refcount(shared), 1u);
  EXPECT_EQ(quelt_manager_kob_release(shared), 0u);
  EXPECT_EQ(quelt_manager_kob_refcount(shared), 0u) << "released: no longer a live kob";
  EXPECT_EQ(quelt_manager_stop(), 0u);
  EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
}

// Finds read the registry, the locale defaults and user options on every
// call while modules register, defaults change and options are added now
// and then: readers on
// many threads meet one writer, every reference comes back and every read
// sees a whole value.
TEST(HostThreads, ReadMostlyTablesReadWhileOneThreadChangesThem) {
  const quelt_manager_handle* mgr = nullptr;
  ASSERT_EQ(quelt_manager_start(&mgr), 0u);
  quelt_module* module = nullptr;
  ASSERT_EQ(mgr->module_register(0x51, "readers", nullptr, 0, &module), 0u);
  struct Table {
    quelt_interface_release_fn release;
    uint32_t answer;
  };
  const Table one = {nullptr, 1}, two = {nullptr, 2};
  ASSERT_EQ(mgr->interface_register(module, "_quelt_r_interface", "impl", &one, sizeof one, 0, 0), 0u);
  quelt_user_handle user = nullptr;
  ASSERT_EQ(quelt_manager_user_create(&user), 0u);
  ASSERT_EQ(quelt_manager_user_option_set(user, "mode", "one"), 0u);
  const void* iface = nullptr;
  ASSERT_EQ(mgr->interface_get(QUELT_IFACE_LISTMANAGER, 0, 0, &iface), 0u);
  auto* lists = static_cast<const quelt_listmanager_interface*>(iface);

  std::atomic<bool> done{false};
  std::vector<int> errors(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!done.load()) {
        const void* found = nullptr;
        if (mgr->interface_get("_quelt_r_interface", 0, 0, &found) != 0) {
          ++errors[t];
          continue;
        }
        uint32_t answer = static_cast<const Table*>(found)->answer;
        if (answer != 1 && answer != 2) ++errors[t];
        if (static_cast<const Table*>(found)->release(found) != 0) ++errors[t];
        quelt_locale_handle locale = nullptr;
        quelt_error_t rc = lists->locale_default_get(QUELT_LOCALE_GROUP_MUSIC, &locale);
        if (rc == 0) {
          if (lists->locale_release(locale) != 0) ++errors[t];
        } else if (rc != QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_FOUND)) {
          ++errors[t];
        }
        const char* mode = nullptr;
        if (quelt_manager_user_option_get(user, "mode", &mode) != 0 || strcmp(mode, "one") != 0) ++errors[t];
      }
    });
  }
  for (int i = 0; i < kRounds; ++i) {
    const Table& table = i % 2 ? one : two;
    EXPECT_EQ(mgr->interface_register(module, "_quelt_r_interface", "impl", &table, sizeof table, 0, 0), 0u);
    quelt_locale_handle locale = nullptr;
    ASSERT_EQ(quelt_manager_locale_create(QUELT_LOCALE_GROUP_MUSIC, i % 2 ? "en" : "fr", nullptr, &locale), 0u);
    EXPECT_EQ(quelt_manager_locale_set_default(locale), 0u);
    EXPECT_EQ(quelt_manager_locale_release(locale), 0u);
    // A value handed out stays valid while its option is unchanged; other
    // options are added meanwhile, and the array holding them grows.
    EXPECT_EQ(quelt_manager_user_option_set(user, ("k" + std::to_string(i)).c_str(), "v"), 0u);
  }
  done.store(true);
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], 0) << "thread " << t;
  EXPECT_EQ(quelt_manager_interface_refcount("_quelt_r_interface"), 0u);
  lists->interface_release(lists);
  EXPECT_EQ(quelt_manager_user_release(user), 0u);
  EXPECT_EQ(quelt_manager_stop(), 0u);
  EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
}

// Interface references are counted per thread slot: references taken on
// some threads and given back on others still add up, and one release more
// than was taken is refused.
TEST(HostThreads, InterfaceReferencesGivenBackOnOtherThreads) {
  const quelt_manager_handle* mgr = nullptr;
  ASSERT_EQ(quelt_manager_start(&mgr), 0u);
  constexpr int kPerThread = 50;
  std::vector<std::vector<const void*>> taken(kThreads);
  auto each_thread = [&](auto step) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { step(t); });
    for (auto& th : threads) th.join();
  };
  each_thread([&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      const void* iface = nullptr;
      if (mgr->interface_get(QUELT_IFACE_KOB, 0, 0, &iface) == 0) taken[t].push_back(iface);
    }
  });
  EXPECT_EQ(quelt_manager_interface_refcount(QUELT_IFACE_KOB), static_cast<uint32_t>(kThreads * kPerThread));
  std::vector<int> errors(kThreads, 0);
  each_thread([&](int t) {
    for (const void* iface : taken[(t + 3) % kThreads]) {
      if (static_cast<const quelt_kob_interface*>(iface)->interface_release(iface) != 0) ++errors[t];
    }
  });
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], 0) << "thread " << t;
  EXPECT_EQ(quelt_manager_interface_refcount(QUELT_IFACE_KOB), 0u);
  const void* iface = taken[0][0];
  EXPECT_EQ(static_cast<const quelt_kob_interface*>(iface)->interface_release(iface),
            QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG));
  EXPECT_EQ(quelt_manager_stop(), 0u);
  EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
}

}  // namespace
