// A console reporter that also prints, after the table, the speed of each
// benchmark relative to the reference it runs beside. A benchmark named
// registered with compare() is set against its reference by CPU time per
// iteration (the median when repetitions are asked for): ratio = reference
// time / own time, so above 1 means faster than the reference.
#ifndef QUELT_BENCH_RATIO_REPORTER_H
#define QUELT_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The command line with defaults put before the caller's own flags (a flag
// given again on the command line wins): medians of seven repetitions run
// in random interleaved order, so that a drift of the machine or the heap
// state one benchmark leaves behind does not fall on one side of a ratio.
// The vector owns nothing; `argv` and the literals outlive it.
inline std::vector<char*> stable_ratio_args(int argc, char** argv) {
  static char repetitions[] = "--benchmark_repetitions=7";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args;
  args.push_back(argv[0]);
  args.push_back(repetitions);
  args.push_back(interleave);
  args.push_back(aggregates);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return args;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Compares benchmark `name` with benchmark `reference`.
  void compare(std::string name, std::string reference) {
    pairs_.emplace_back(std::move(name), std::move(reference));
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the median stands for the benchmark.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[run.run_name.str()] = run.GetAdjustedCPUTime();
        medians_.insert(run.run_name.str());
      } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 &&
                 !medians_.count(run.benchmark_name())) {
        times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nSpeed relative to the reference (reference time / own time):\n");
    for (const auto& [name, reference] : pairs_) {
      auto own = times_.find(name);
      auto ref = times_.find(reference);
      if (own == times_.end() || ref == times_.end() || own->second <= 0) continue;
      printf("  %-40s vs %-34s %6.2fx\n", name.c_str(), reference.c_str(),
             ref->second / own->second);
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

// Keeps the median wall time of each benchmark (the only run when there
// are no repetitions), by run name, beside the console output.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
        medians[run.run_name.str()] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !medians.count(run.benchmark_name())) {
        medians[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

#endif  // QUELT_BENCH_RATIO_REPORTER_H
