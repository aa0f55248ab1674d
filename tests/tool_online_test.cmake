# Runs the trackfind tool in its online modes against a trackfind-server
# started here on a loopback port, and against stand-ins that fail: a
# stopped server, one that answers HTTP 500, one that sends garbage, one
# that cuts its answer short and one that never answers. Every online
# answer must be the local one; every failure one line on standard error,
# exit status 1, saying what to do.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(catalog ${WORK}/catalog.db)
set(pids "")

# Stops every process this script started, then fails with `text`.
function(fail text)
  foreach(pid ${pids})
    execute_process(COMMAND kill ${pid} ERROR_QUIET)
  endforeach()
  message(FATAL_ERROR "${text}")
endfunction()

# Starts `ARGN` in the background (bounded to three minutes whatever
# happens), its output in ${WORK}/NAME.out and .err; sets NAME_pid.
function(start name)
  execute_process(COMMAND sh -c "timeout 180 \"$@\" > '${WORK}/${name}.out' 2> '${WORK}/${name}.err' & echo $!"
                          sh ${ARGN}
                  OUTPUT_VARIABLE pid OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${name}_pid ${pid} PARENT_SCOPE)
  set(pids ${pids} ${pid} PARENT_SCOPE)
endfunction()

# Waits until the file holds `pattern`; sets VAR to its first group.
function(await file pattern var)
  foreach(i RANGE 200)
    if(EXISTS ${file})
      file(READ ${file} text)
      if(text MATCHES "${pattern}")
        set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
        return()
      endif()
    endif()
    execute_process(COMMAND sleep 0.05)
  endforeach()
  fail("${file} never showed '${pattern}'")
endfunction()

# Runs the tool; its exit status must be `expect_rc`, standard output must
# match `out_pattern` and standard error `err_pattern`.
function(run expect_rc out_pattern err_pattern)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL expect_rc OR NOT "${out}" MATCHES "${out_pattern}" OR NOT "${err}" MATCHES "${err_pattern}")
    fail("trackfind ${ARGN}: exit ${rc}, expected ${expect_rc}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
  set(last_out "${out}" PARENT_SCOPE)
endfunction()

# A failure: exit 1 and exactly one line on standard error, matching
# `pattern`, after an answer-less standard output.
function(fails pattern)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  string(REGEX MATCHALL "\n" lines "${err}")
  list(LENGTH lines count)
  if(NOT rc EQUAL 1 OR NOT count EQUAL 1 OR NOT "${err}" MATCHES "^trackfind: ${pattern}\n$")
    fail("trackfind ${ARGN}: exit ${rc}, expected 1 and one line matching '${pattern}'\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endfunction()

execute_process(COMMAND ${TOOL} --catalog ${catalog} catalog import ${DEMO} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("importing the demo catalog: exit ${rc}")
endif()
start(server ${SERVER} --catalog ${catalog} --port 0)
await(${WORK}/server.out "listening on 127\\.0\\.0\\.1:([0-9]+)" port)
set(url http://127.0.0.1:${port})

# Every command that looks something up answers online as it does here.
# (Outside the local mode the module leaves out weak album matches of a
# text search, so the album searches here are the strong ones.)
set(toc_harbour 150 23775 40800 67200 80250 94275 109125)
set(cases
  "toc 150 23775 40800 67200 80250 94275 109125"
  "toc 182 23807 40832 67232 80282 94307 109157"
  "toc 150 300"
  "search --album harbour|lights"
  "search --album harbour --tracks"
  "search --artist the|harbour|lights --matches"
  "search --album l'ete|indien|des|mouettes"
  "lyrics --fragment last|ferry|waits"
  "id --tui 100001 --tag A0201"
  "id --qeuid 0100000000000201"
  "--json --range 2,1 search --album harbour|lights"
  "--single --lang fr search --artist harbour")
file(WRITE ${WORK}/entries.txt "a1\ttoc\t150 23775 40800 67200 80250 94275 109125\na2\talbum\tharbour lights\na3\tartist\tnobody at all\n")
list(APPEND cases "batch ${WORK}/entries.txt" "--json batch ${WORK}/entries.txt")
foreach(case ${cases})
  string(REPLACE " " ";" words "${case}")
  string(REPLACE "|" " " words "${words}")
  run(0 "." "^$" --catalog ${catalog} ${words})
  set(local "${last_out}")
  run(0 "." "^$" --mode online --service ${url} ${words})
  if(NOT last_out STREQUAL local)
    fail("${case}: the online answer differs from the local one\nlocal:\n${local}\nonline:\n${last_out}")
  endif()
endforeach()
# Identification by fingerprint: the match's track, position and strength
# come online as they do here.
file(MAKE_DIRECTORY "${WORK}/audio/Made Up")
foreach(seed 1 2)
  execute_process(COMMAND ${PYTHON} ${GEN} "${WORK}/audio/Made Up/track${seed}.wav" --seconds 12 --seed ${seed}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("generating track${seed}.wav: exit ${rc}")
  endif()
endforeach()
set(prints ${WORK}/prints.db)
run(0 "1 albums added" "" --catalog ${prints} catalog add-audio ${WORK}/audio)
start(prints_server ${SERVER} --catalog ${prints} --port 0)
await(${WORK}/prints_server.out "listening on 127\\.0\\.0\\.1:([0-9]+)" prints_port)
foreach(form "" --json)
  run(0 "track: track2|\"track\": \"track2\"" "^$" --catalog ${prints} ${form} identify "${WORK}/audio/Made Up/track2.wav" --start 3 --length 6)
  set(local "${last_out}")
  run(0 "position|\"position\"" "^$" --service http://127.0.0.1:${prints_port} ${form} identify "${WORK}/audio/Made Up/track2.wav" --start 3 --length 6)
  if(NOT last_out STREQUAL local)
    fail("identify ${form}: the online answer differs from the local one\nlocal:\n${local}\nonline:\n${last_out}")
  endif()
endforeach()

# The full mode names, and --service alone, say the same.
run(0 "^1 result.*Harbour Lights" "^$" --mode quelt_lookupmode_online_nocache --service ${url} toc ${toc_harbour})
run(0 "^1 result.*Harbour Lights" "^$" --service ${url}/ toc ${toc_harbour})
run(0 "^1 result.*Harbour Lights" "^$" --service ${url} --interface 127.0.0.1 toc ${toc_harbour})

# The response cache, per mode: cacheonly answers only what an earlier
# find put there; online and norcache fill it, nocache does not.
set(cache ${WORK}/answers.db)
fails("toc failed: no cached answer .*; the cache-only mode answers from --cache alone: run the find once with --mode online to fill it \\(0x10810003\\)"
      --mode online_cacheonly --service ${url} --cache ${cache} toc ${toc_harbour})
run(0 "^no match" "^$" --mode online_nocache --service ${url} --cache ${cache} toc 150 300)
fails("toc failed: no cached answer .*\\(0x10810003\\)" --mode online_cacheonly --service ${url} --cache ${cache} toc 150 300)
run(0 "^1 result.*Harbour Lights" "^$" --mode online --service ${url} --cache ${cache} toc ${toc_harbour})
run(0 "^1 result.*Harbour Lights" "^$" --mode online_norcache --service ${url} --cache ${cache} search --album harbour)
run(0 "^1 result.*Harbour Lights" "^$" --mode online_cacheonly --service ${url} --cache ${cache} toc ${toc_harbour})
run(0 "^1 result.*Harbour Lights" "^$" --mode online_cacheonly --service ${url} --cache ${cache} search --album harbour)

# A stopped server: the finds fail, except those the cache answers.
execute_process(COMMAND kill ${server_pid})
await(${WORK}/server.err "\"event\":\"stopping\"" ignored)
execute_process(COMMAND sleep 0.3)
set(down "cannot be reached \\(nothing listens there, or no route\\); start the service, or correct its URL \\(0x9081003F\\)")
fails("toc failed: the lookup service at ${url} ${down}" --service ${url} toc ${toc_harbour})
fails("search failed: the lookup service at ${url} ${down}" --service ${url} search --album harbour)
fails("lyrics failed: the lookup service at ${url} ${down}" --service ${url} lyrics --fragment ferry)
fails("id failed: the lookup service at ${url} ${down}" --service ${url} id --qeuid 0100000000000201)
fails("batch 1 \\(3 entries\\) failed: the lookup service at ${url} ${down}" --service ${url} batch ${WORK}/entries.txt)
fails("toc failed: the lookup service at ${url} ${down}" --mode online_norcache --service ${url} --cache ${cache} toc ${toc_harbour})
run(0 "^1 result.*Harbour Lights" "^$" --mode online --service ${url} --cache ${cache} toc ${toc_harbour})

# Stand-ins that answer badly.
foreach(kind status500 garbage truncated silent)
  start(${kind} ${PYTHON} ${PEER} ${kind} ${WORK}/${kind}.port)
endforeach()
foreach(kind status500 garbage truncated silent)
  await(${WORK}/${kind}.port "^([0-9]+)\n" ${kind}_port)
endforeach()
fails("toc failed: the lookup service at http://127.0.0.1:${status500_port} answered HTTP 500; check that --service names a trackfind-server \\(scheme, host, port and path prefix\\), and see the service's log \\(0x90810B01\\)"
      --service http://127.0.0.1:${status500_port} toc ${toc_harbour})
fails("search failed: the lookup service at http://127.0.0.1:${garbage_port} sent a malformed answer: it is not complete JSON \\(24 bytes\\); check that --service names a trackfind-server and not another program, then try again \\(0x90810009\\)"
      --service http://127.0.0.1:${garbage_port} search --album harbour)
fails("toc failed: the lookup service at http://127.0.0.1:${truncated_port} closed the connection before its answer was complete \\([0-9]+ bytes came\\); check that --service names a trackfind-server and not another program, then try again \\(0x90810009\\)"
      --service http://127.0.0.1:${truncated_port} toc ${toc_harbour})
fails("toc failed: the lookup service at http://127.0.0.1:${silent_port} sent nothing for 10000 ms; check that the service runs and is not overloaded, then try again \\(0x90810084\\)"
      --service http://127.0.0.1:${silent_port} toc ${toc_harbour})
# A service path that is not the service's.
start(server2 ${SERVER} --catalog ${catalog} --port 0)
await(${WORK}/server2.out "listening on 127\\.0\\.0\\.1:([0-9]+)" port2)
fails("toc failed: the lookup service at http://127.0.0.1:${port2}/elsewhere answered HTTP 404: no such endpoint; calls go to POST /v1/lookup \\(0x90810B01\\)"
      --service http://127.0.0.1:${port2}/elsewhere toc ${toc_harbour})
foreach(bad ftp://127.0.0.1:${port2} http://127.0.0.1:99999 http://127.0.0.1:0 http://127.0.0.1:8x http://user@127.0.0.1
            "http://127.0.0.1/a b")
  fails("--service failed: the service URL \"[^\"]*\" is not an http:// or https:// URL of the form .*; give it as http://HOST:PORT or https://HOST:PORT\\[/PATH\\] \\(0x90850001\\)"
        --service ${bad} toc ${toc_harbour})
endforeach()
# A host name no DNS could hold (the HTTP library would recurse over it).
string(REPEAT "a" 20000 endless)
fails("--service failed: the service URL \"http://aaaa.*\\.\\.\\.\" is not an http:// or https:// URL.*\\(0x90850001\\)"
      --service http://${endless}:1 toc ${toc_harbour})
fails("toc failed: the lookup service at https://127.0.0.1:${port2} could not be reached over TLS .*; check its certificate and the URL's scheme \\(0x9081003F\\)"
      --service https://127.0.0.1:${port2} toc ${toc_harbour})
fails("toc failed: the network interface \"no-such-interface0\" .*does not exist here.* \\(0x90810001\\)"
      --service http://127.0.0.1:${port2} --interface no-such-interface0 toc ${toc_harbour})
file(WRITE ${WORK}/not-a-cache.db "these are not the bytes of a cache")
fails("opening the response cache .*not-a-cache.db failed: .*\\(0x[0-9A-F]+\\)"
      --service http://127.0.0.1:${port2} --cache ${WORK}/not-a-cache.db toc ${toc_harbour})

# Command-line mistakes: exit 2, before anything is asked.
run(2 "" "the mode quelt_lookupmode_online asks a lookup service; give its URL with --service URL"
    --mode online toc ${toc_harbour})
run(2 "" "--catalog does nothing in an online mode" --catalog ${catalog} --service ${url} toc ${toc_harbour})
run(2 "" "--cache belongs to the online modes, and the mode is quelt_lookupmode_local"
    --catalog ${catalog} --cache ${cache} toc ${toc_harbour})
run(2 "" "--service belongs to the online modes" --mode local --service ${url} toc ${toc_harbour})
run(2 "" "answers from the response cache only; give the cache file with --cache FILE"
    --mode online_cacheonly --service ${url} toc ${toc_harbour})
run(2 "" "--service is empty" --service= toc ${toc_harbour})
run(2 "" "catalog works on the catalog files of this machine" --service ${url} catalog path)
run(2 "" "fingerprint looks nothing up, so --service does nothing there" --service ${url} fingerprint x.wav)

foreach(pid ${pids})
  execute_process(COMMAND kill ${pid} ERROR_QUIET)
endforeach()
