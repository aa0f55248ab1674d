// Log filtering and the log sink: a line is formatted only when its level
// is enabled for its package and a sink is set.
#include <stdio.h>
#include <stdlib.h>

#include <mutex>

#include "quelt_host.h"
#include "quelt_manager.h"

extern "C" {
uint8_t log_enable_table[QUELT_LOG_TABLE_SIZE] = {};
}

namespace {

std::mutex g_sink_mutex;
quelt_manager_log_fn g_sink = nullptr;
void* g_sink_data = nullptr;

struct LevelName {
  uint32_t level;
  const char* name;
};

constexpr LevelName kLevelNames[] = {
    {QUELT_LOG_ERROR, "error"},
    {QUELT_LOG_WARNING, "warning"},
    {QUELT_LOG_INFO, "info"},
    {QUELT_LOG_TRACE, "trace"},
};

const char* level_name(uint32_t level) {
  for (const LevelName& row : kLevelNames) {
    if (row.level == level) return row.name;
  }
  return "log";
}

// The formatted line, in a stack buffer when it fits and otherwise in one
// block of ordinary memory: log lines are the host's own business and must
// not disturb the counted allocations of the code being logged.
class LogLine {
 public:
  LogLine(const char* format, va_list args) {
    if (!format) return;
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(small_, sizeof(small_), format, copy);
    va_end(copy);
    if (n < 0) {
      small_[0] = '\0';
    } else if (static_cast<size_t>(n) >= sizeof(small_)) {
      big_ = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
      if (big_) vsnprintf(big_, static_cast<size_t>(n) + 1, format, args);
    }
  }
  ~LogLine() { free(big_); }
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;
  const char* text() const { return big_ ? big_ : small_; }

 private:
  char small_[1024] = {};
  char* big_ = nullptr;
};

}  // namespace

extern "C" {

void log_write_v(uint32_t line, const char* source, uint32_t level, uint32_t code,
                 const char* format, va_list args) {
  if (!QUELT_LOG_ENABLED(code, level)) return;
  quelt_manager_log_fn sink;
  void* data;
  {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    sink = g_sink;
    data = g_sink_data;
  }
  if (!sink) return;
  LogLine text(format, args);
  sink(data, line, source, level, code, text.text());
}

void log_write(uint32_t line, const char* source, uint32_t level, uint32_t code,
               const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_write_v(line, source, level, code, format, args);
  va_end(args);
}

quelt_error_t quelt_manager_log_enable(uint32_t package_id, uint8_t level_bits) {
  if (package_id >= QUELT_LOG_TABLE_SIZE / 4u) {
    return QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG);
  }
  log_enable_table[package_id * 4u] = level_bits;
  return QUELT_SUCCESS;
}

quelt_error_t quelt_manager_log_sink_set(quelt_manager_log_fn sink, void* user_data) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink = sink;
  g_sink_data = user_data;
  return QUELT_SUCCESS;
}

void quelt_manager_log_sink_stderr(void*, uint32_t line, const char* source, uint32_t level,
                                   uint32_t code, const char* text) {
  fprintf(stderr, "[%s] %s:%u 0x%08X %s\n", level_name(level), source ? source : "-", line,
          code, text ? text : "");
}

}  // extern "C"
