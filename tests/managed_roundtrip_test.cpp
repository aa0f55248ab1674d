/*
 * Managed lookups end to end: a find in the managed mode leaves a payload
 * in the spool, `trackfind managed serve --once` answers it from the local
 * catalog, and the answer handed back to the module is judged into the
 * same response the local mode gives for the same query, both as data
 * objects and as the tool prints them.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "managed_fixture.h"
#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_lookup_managed.h"
#include "wire.h"

namespace {

/* Runs a command line, giving its standard output and exit status. */
std::string run(const std::string& command, int* status) {
  std::string out;
  // The command goes through the shell, so paths in it have to be quoted first. Only standard
  // output is read; errors go to the test's own error stream.
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  // pclose waits for the command and gives its wait status. A command ended by a signal has no
  // exit code and is reported as -1, the same as a failed popen.
  int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Single quotes keep spaces and other shell characters as they are; the text itself must hold no
// single quote.
std::string shell_quoted(const std::string& s) { return "'" + s + "'"; }

// Each case runs twice: as a local search, and as a managed one through payload, served answer and
// judging. The module and the tool work on the same catalog and spool, which makes both results
// comparable.
class ManagedRoundTripTest : public ManagedTest {
 protected:
  static void SetUpTestSuite() { SetUpWork("/tmp/managed_roundtrip_XXXXXX"); }

  /* What a response shows an application: its counts, range and decision,
   * and each result with its values, in order. The values of the lookup
   * itself (its type, TOC and language), which the managed service does
   * not echo, are left out. */
  static std::string shown(quelt_kob_handle response, const char* result_key) {
    std::string out;
    for (const char* key : {"quelt_val_resultcount", "quelt_val_rangestart", "quelt_val_rangeend",
                            "quelt_val_rangecount", "quelt_val_decision"}) {
      const char* text = nullptr;
      // A missing value is written as a dash, so a value present on one side alone makes the texts
      // differ.
      out += std::string(key) + "=" + (quelt_manager_kob_value_get(response, key, 1, &text) == 0 ? text : "-") + "\n";
    }
    uint32_t count = 0;
    quelt_manager_kob_child_count(response, result_key, &count);
    for (uint32_t i = 1; i <= count; ++i) {
      quelt_kob_handle result = nullptr;
      if (quelt_manager_kob_child_get(response, result_key, i, 0, &result) != 0) continue;
      nlohmann::json nodes;
      EXPECT_EQ(online_wire::kob_to_nodes(result, &nodes), 0u);
      out += nodes.dump() + "\n";
      for (const char* key : {"quelt_val_txtmatchscore", "_sdkmgr_val_match_type", "quelt_val_collab_result"}) {
        const char* text = nullptr;
        // These have no dash: a missing value leaves no line, which still shows as a difference
        // when the other side has it.
        if (quelt_manager_kob_value_get(result, key, 1, &text) == 0) out += std::string(key) + "=" + text + "\n";
      }
      quelt_manager_kob_release(result);
    }
    return out;
  }

};

using Find = quelt_error_t (*)(quelt_trackfind_query_handle, quelt_kob_handle*);

// The fields of a row have to agree: result_key names what find returns, and tool_args asks for
// the same search as find and inputs, because the tool's output for both modes is compared too.
struct Case {
  const char* name;
  Find find;
  const char* result_key;
  // Applied to a local and a managed query alike, so the lookup mode is their only difference.
  std::function<void(quelt_trackfind_query_handle)> inputs;
  const char* tool_args; /* the same search on the tool's command line */
};

const std::vector<Case>& cases() {
  static const std::vector<Case> rows = {
      {"toc", quelt_trackfind_query_find_albums, "quelt_ctx_album!",
       [](quelt_trackfind_query_handle q) {
         EXPECT_EQ(quelt_trackfind_query_set_toc_string(q, "150 23775 40800 67200 80250 94275 109125"), 0u);
       },
       "toc 150 23775 40800 67200 80250 94275 109125"},
      {"album text", quelt_trackfind_query_find_albums, "quelt_ctx_album!",
       [](quelt_trackfind_query_handle q) {
         EXPECT_EQ(quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ALBUM, "Harbour Lights"), 0u);
       },
       "search --album 'Harbour Lights'"},
      {"album text, single result", quelt_trackfind_query_find_albums, "quelt_ctx_album!",
       [](quelt_trackfind_query_handle q) {
         EXPECT_EQ(quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ALBUM, "Harbour Lights"), 0u);
         EXPECT_EQ(quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ARTIST, "The Harbour Lights"), 0u);
         EXPECT_EQ(quelt_trackfind_query_option_set(q, QUELT_TRACKFIND_SINGLE_RESULT, "1"), 0u);
       },
       "--single search --album 'Harbour Lights' --artist 'The Harbour Lights'"},
      {"match text", quelt_trackfind_query_find_matches, "quelt_ctx_response_match!",
       [](quelt_trackfind_query_handle q) {
         EXPECT_EQ(quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ALBUM, "Harbour Lights"), 0u);
       },
       "search --matches --album 'Harbour Lights'"},
  };
  return rows;
}

TEST_F(ManagedRoundTripTest, JudgedAnswerEqualsTheLocalAnswer) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // All cases share one test and one spool, so the list is emptied for the count of one payload
    // checked below.
    payloads_.clear();
    quelt_trackfind_query_handle local = new_query();
    ASSERT_EQ(quelt_trackfind_query_option_set(local, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL), 0u);
    c.inputs(local);
    quelt_kob_handle local_response = nullptr;
    ASSERT_EQ(c.find(local, &local_response), 0u);

    quelt_trackfind_query_handle managed = new_query();
    ASSERT_EQ(quelt_trackfind_query_option_set(managed, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_MANAGED), 0u);
    c.inputs(managed);
    quelt_kob_handle untouched = reinterpret_cast<quelt_kob_handle>(0x77);
    quelt_kob_handle none = untouched;
    // A managed find ends with a warning once the payload is created; there is no response yet, so
    // the out argument keeps its value.
    EXPECT_EQ(c.find(managed, &none), QUELTWARN_PAYLOAD_CREATED);
    EXPECT_EQ(none, untouched);
    if (c.find == quelt_trackfind_query_find_albums) {
      EXPECT_STREQ(last_error()->message, "Managed Lookup Mode Query Payload Created.");
    }
    ASSERT_EQ(payloads_.size(), 1u);
    const std::string id = payloads_[0];
    struct stat st;
    ASSERT_EQ(stat((spool_ + "/" + id + ".payload.json").c_str(), &st), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    int status = 0;
    // run() reads until the tool ends, so the server has to stop by itself, which --once makes it
    // do.
    std::string served = run(std::string(QUELT_TOOL_PATH) + " --catalog " + shell_quoted(catalog_) + " managed serve " +
                                 shell_quoted(spool_) + " --once",
                             &status);
    EXPECT_EQ(status, 0);
    // Exactly one line: payloads of earlier cases in the same spool must not be answered again.
    EXPECT_EQ(served, "answered " + id + ".payload.json\n");
    ASSERT_EQ(stat((spool_ + "/" + id + ".answer.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    quelt_kob_handle answer = nullptr;
    // Fetches the answer from the spool by its id and has it judged, which sets the response type
    // checked below.
    ASSERT_EQ(quelt_lookup_managed_answer(spool_.c_str(), id.c_str(), user_, &answer), 0u);
    const bool match = strcmp(c.result_key, "quelt_ctx_response_match!") == 0;
    const char* type = nullptr;
    ASSERT_EQ(quelt_manager_kob_value_get(answer, "quelt_val_response_type", 1, &type), 0u);
    EXPECT_STREQ(type, match ? "quelt_ctx_response_match" : "quelt_ctx_response_album");
    quelt_kob_handle data = nullptr, judged = nullptr;
    ASSERT_EQ(quelt_manager_kob_child_get(answer, "quelt_ctx_qe_response_data!", 1, 0, &data), 0u);
    ASSERT_EQ(quelt_manager_kob_child_get(data, match ? "quelt_ctx_response_match!" : "quelt_ctx_response_album!", 1, 0,
                                          &judged),
              0u);
    const std::string expected = shown(local_response, c.result_key);
    EXPECT_EQ(shown(judged, c.result_key), expected);
    // Two empty texts would compare equal as well, so the expected text has to hold a known title.
    EXPECT_NE(expected.find("Harbour Lights"), std::string::npos) << "the case finds something";

    /* The tool prints the judged answer as it prints the local search. */
    std::string printed_local =
        run(std::string(QUELT_TOOL_PATH) + " --json --catalog " + shell_quoted(catalog_) + " " + c.tool_args, &status);
    EXPECT_EQ(status, 0);
    // No catalog is given here; the answer comes from the spool.
    std::string printed_managed =
        run(std::string(QUELT_TOOL_PATH) + " --json managed answer " + id + " --spool " + shell_quoted(spool_), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(printed_managed, printed_local);

    // Each get handed out a reference of its own, so each handle is released. The variable none is
    // left out because it still holds the untouched marker.
    quelt_manager_kob_release(judged);
    quelt_manager_kob_release(data);
    quelt_manager_kob_release(answer);
    quelt_manager_kob_release(local_response);
    quelt_trackfind_query_release(managed);
    quelt_trackfind_query_release(local);
  }
}

}  // namespace
