# Runs `trackfind batch --stats PATH` and `trackfind stats` as a user would:
# a batch records into a statistics file, the report reads it back as a
# table and as JSON, and files the report cannot read give one clear line.
include(${CMAKE_CURRENT_LIST_DIR}/tool_common.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(catalog ${WORK}/catalog.db)
set(stats ${WORK}/stats.db)
set(toc_harbour "150 23775 40800 67200 80250 94275 109125")

import_demo(${catalog})

# Two batches into one file: a TOC found and one not, a text found and two
# texts that went unanswered (one of them twice).
file(WRITE ${WORK}/first.txt
  "a1\ttoc\t${toc_harbour}\n"
  "a2\ttoc\t150 300 450\n"
  "a3\talbum\tharbour lights\n"
  "a4\talbum\tnothing like it\n")
file(WRITE ${WORK}/second.txt "b1\talbum\tnothing like it\nb2\tartist\tnobody here\n")
tool_case(record-first 0 "^a1: Harbour Lights.*\n2 found, 2 not found, 0 failed\n$" "^$"
  --catalog ${catalog} batch ${WORK}/first.txt --stats ${stats})
tool_case(record-second 0 "0 found, 2 not found, 0 failed\n$" "^$"
  --catalog ${catalog} batch --stats ${stats} ${WORK}/second.txt)

string(TIMESTAMP today "%Y-%m-%d" UTC)
tool_case(table 0
  "^statistics in .*stats.db\nsessions 2, events 6, hits 2 \\(hit rate 33.3 %\\), errors 0\n.*by kind +events +hits\n  TEXT +4 +1\n  TOC +2 +1\n.*by match kind +events +hits\n  NO_MATCH +4 +0\n  EXACT_MATCH +2 +2\n.*unanswered.*\n  ALBUM +nothing like it +2\n  ARTIST +nobody here +1\n.*identifiers.*\n  ALB_ID +0100000000000201 +2\n.*per day \\(UTC\\), the last 14\n  ${today}  events +6  hits +2  errors +0\n$"
  "^$" stats --file ${stats})
tool_case(json 0
  "^\\{\"sessions\":2,\"events\":6,\"hits\":2,\"errors\":0,\"hit_rate\":0.3333,.*\"inputs\":\\[\\{\"key\":\"ALBUM\",\"value\":\"nothing like it\",\"events\":2\\}.*\"days\":\\[\\{\"day\":\"${today}\",\"events\":6,\"hits\":2,\"errors\":0\\}\\]\\}\n$"
  "^$" --json stats --days 1 --file ${stats})
tool_case(days-one 0 "per day \\(UTC\\), the last 1\n  ${today} " "^$" stats --file ${stats} --days 1)

# A batch killed (SIGKILL) while it answers an endless pipe: every answer it
# printed was recorded first, and the report counts them (the last events
# are still in the journal, which the report folds in).
find_program(SH sh)
find_program(TIMEOUT timeout)
if(SH AND TIMEOUT)
  set(killed ${WORK}/killed.db)
  execute_process(COMMAND ${SH} -c
      "awk 'BEGIN { for (i = 1; ; i++) printf \"e%d\\ttoc\\t${toc_harbour}\\n\", i }' | ${TIMEOUT} -s KILL 2 '${TOOL}' --catalog '${catalog}' batch - --stats '${killed}' > '${WORK}/killed.txt'"
    RESULT_VARIABLE rc)
  file(STRINGS ${WORK}/killed.txt answered REGEX "^e[0-9]+: ")
  list(LENGTH answered printed)
  if(printed LESS 1)
    message(FATAL_ERROR "the killed batch printed no answer (exit ${rc})")
  endif()
  execute_process(COMMAND ${TOOL} --json stats --file ${killed} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "\"events\":([0-9]+),")
    message(FATAL_ERROR "the report of a killed batch: exit ${rc}\n${out}${err}")
  endif()
  if(CMAKE_MATCH_1 LESS printed)
    message(FATAL_ERROR "a killed batch printed ${printed} answers, the report counts ${CMAKE_MATCH_1} events")
  endif()
endif()

# Command-line mistakes: exit 2 and where to read more.
tool_case(no-file 2 "^$" "give --file PATH.*trackfind stats --help" stats)
tool_case(days-zero 2 "^$" "--days.*trackfind stats --help" stats --file ${stats} --days 0)
tool_case(days-word 2 "^$" "--days" stats --file ${stats} --days many)
tool_case(days-huge 2 "^$" "--days" stats --file ${stats} --days 99999999999999999999999)
tool_case(positional 2 "^$" "takes no arguments" stats --file ${stats} extra)
tool_case(catalog-given 2 "^$" "looks nothing up" --catalog ${catalog} stats --file ${stats})
tool_case(empty-stats 2 "^$" "--stats is empty" --catalog ${catalog} batch ${WORK}/second.txt --stats=)

# Files the report cannot read: exit 1, one line naming the file, with the
# code; with --json an error object.
tool_case(missing 1 "^$" "^trackfind: reading the statistics file failed: .*none.db: no statistics file here; check the path[^;]*\\(0x90860003\\)\n$"
  stats --file ${WORK}/none.db)
tool_case(missing-json 1 "^\\{\"error\": \\{\"code\": \"0x90860003\", \"message\": \"reading the statistics file .*\\}\\}\n$"
  "no statistics file" --json stats --file ${WORK}/none.db)
file(WRITE ${WORK}/text.db "this is a text file, not a statistics file\n")
tool_case(not-stats 1 "^$" "not a statistics file.*\\(0x90860A01\\)" stats --file ${WORK}/text.db)
tool_case(directory 1 "^$" "this is a directory" stats --file ${WORK})
file(WRITE ${WORK}/cut.db "SQLite format 3")
tool_case(cut 1 "^$" "reading the statistics file failed: .*cut.db: .*\\(0x9086" stats --file ${WORK}/cut.db)
if(PYTHON)
  file(COPY ${stats} DESTINATION ${WORK}/newer)
  execute_process(COMMAND ${PYTHON} -c
    "import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute('PRAGMA user_version=99'); c.commit()"
    ${WORK}/newer/stats.db RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "making a newer statistics file: exit ${rc}")
  endif()
  tool_case(newer 1 "^$" "newer than this build.*\\(0x9086000B\\)" stats --file ${WORK}/newer/stats.db)
  tool_case(newer-batch 1 "^$" "opening the statistics file failed: .*newer than this build"
    --catalog ${catalog} batch ${WORK}/second.txt --stats ${WORK}/newer/stats.db)
endif()
# A batch whose statistics file cannot be made answers nothing and says why.
tool_case(stats-unmakeable 1 "^$" "opening the statistics file failed: .*missing/dir/s.db: cannot open"
  --catalog ${catalog} batch ${WORK}/second.txt --stats ${WORK}/missing/dir/s.db)
