# Runs the trackfind tool as a user would: import the demo catalog into a
# fresh file, search it in each way, and check that errors exit non-zero
# with the error record's message.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(catalog ${WORK}/catalog.db)

function(run expect_rc pattern)
  execute_process(COMMAND ${TOOL} --catalog ${catalog} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "trackfind ${ARGN}: exit ${rc}, expected ${expect_rc}\n${out}${err}")
  endif()
  if(NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "trackfind ${ARGN}: output does not match '${pattern}':\n${out}${err}")
  endif()
endfunction()

run(0 "" catalog import ${DEMO})
run(0 "1 result.*Harbour Lights" toc 150 23775 40800 67200 80250 94275 109125)
run(0 "Harbour Lights \\(Remastered\\)" toc 182 23807 40832 67232 80282 94307 109157)
run(0 "Harbour Lights" search --album "harbour lihgts")
run(0 "Mouettes" search --album "l'ete indien des mouettes")
run(0 "Harbour Lights" search --artist "the harbour lights" --matches)
run(0 "last ferry" lyrics --fragment "last ferry waits")
run(0 "\"results\": 1" --json id --tui 100001 --tag A0201)
run(0 "usage: trackfind toc" toc --help)
run(0 "no match" toc 150 300)
run(1 "failed.*\\(" toc 300 150)
run(2 "unknown command" nosuchcommand)
file(WRITE ${WORK}/bad.json "{\"format\": \"quelt-catalog\", \"albums\": [ {\"title\": 7} ]}")
run(1 "bad.json" catalog import ${WORK}/bad.json)
