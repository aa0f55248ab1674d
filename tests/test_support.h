/*
 * test_support.h - helpers shared by the test suites: a log capture that
 * collects every line the host lets through, and a fixture that starts the
 * manager for each test and checks that the test leaves nothing behind.
 */
#ifndef QUELT_TEST_SUPPORT_H
#define QUELT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "quelt_manager.h"
#include "quelt_manager_test.h"

struct LogLine {
  uint32_t line;
  std::string source;
  uint32_t level;
  uint32_t code;
  std::string text;
};

/* Collects log lines while alive; enables the given bits for the given
 * packages and turns them off again at the end. */
class LogCapture {
 public:
  LogCapture(std::initializer_list<uint32_t> packages, uint8_t bits) : packages_(packages) {
    quelt_manager_log_sink_set(&LogCapture::sink, this);
    for (uint32_t p : packages_) quelt_manager_log_enable(p, bits);
  }
  ~LogCapture() {
    for (uint32_t p : packages_) quelt_manager_log_enable(p, 0);
    quelt_manager_log_sink_set(nullptr, nullptr);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  /* Lines at `level` whose text equals `text`. */
  size_t count(uint32_t level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const LogLine& l : lines_) n += (l.level == level && l.text == text);
    return n;
  }
  size_t count_level(uint32_t level) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const LogLine& l : lines_) n += (l.level == level);
    return n;
  }

 private:
  static void sink(void* data, uint32_t line, const char* source, uint32_t level, uint32_t code,
                   const char* text) {
    auto* self = static_cast<LogCapture*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({line, source ? source : "", level, code, text ? text : ""});
  }

  std::vector<uint32_t> packages_;
  std::mutex mutex_;
  std::vector<LogLine> lines_;
};

/* Starts the manager for a test and stops it afterwards; checks that the
 * test gave back every counted allocation. */
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_before_ = quelt_manager_mem_live_count();
    ASSERT_EQ(quelt_manager_start(&manager_), 0u);
  }
  void TearDown() override {
    quelt_manager_mem_fail_nth(0);
    quelt_manager_fault_clear();
    quelt_manager_stop();
    EXPECT_EQ(quelt_manager_mem_live_count(), live_before_) << "counted allocations leaked";
  }

  const quelt_manager_handle* manager_ = nullptr;
  uint64_t live_before_ = 0;
};

#endif /* QUELT_TEST_SUPPORT_H */
