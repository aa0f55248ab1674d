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

# Like run, without --catalog, in the environment ENV (a list of
# NAME=VALUE and --unset=NAME), so the tool uses its demo catalog. The
# pattern sees standard error before standard output.
function(run_in env expect_rc pattern)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${TOOL} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "[${env}] trackfind ${ARGN}: exit ${rc}, expected ${expect_rc}\n${out}${err}")
  endif()
  if(NOT "${err}${out}" MATCHES "${pattern}")
    message(FATAL_ERROR "[${env}] trackfind ${ARGN}: output does not match '${pattern}':\n${err}${out}")
  endif()
endfunction()

# Like run, matching standard output and standard error apart.
function(run_split expect_rc out_pattern err_pattern)
  execute_process(COMMAND ${TOOL} --catalog ${catalog} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "trackfind ${ARGN}: exit ${rc}, expected ${expect_rc}\n${out}${err}")
  endif()
  if(NOT "${out}" MATCHES "${out_pattern}")
    message(FATAL_ERROR "trackfind ${ARGN}: standard output does not match '${out_pattern}':\n${out}")
  endif()
  if(NOT "${err}" MATCHES "${err_pattern}")
    message(FATAL_ERROR "trackfind ${ARGN}: standard error does not match '${err_pattern}':\n${err}")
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

# Offsets are plain decimal numbers within 32 bits, spaces around them
# alike; anything else is refused, naming the argument.
run(2 "offset 1 '4294967446' is out of range"
    toc 4294967446 4294991071 4295008096 4295034496 4295047546 4295061571 4295076421)
run(2 "offset 2 '4294967296' is out of range" toc 150 4294967296)
run(2 "offset 2 '99999999999999999999999' is out of range" toc 150 99999999999999999999999)
run(2 "offset 1 '-150' is negative" toc -150 23775)
run(2 "offset 1 ' -150' is negative" toc " -150" 23775)
run(2 "offset 1 '0x96' is hexadecimal" toc 0x96 23775)
run(2 "offset 1 '\\+150' has a sign" toc +150 23775)
# (CMake drops an empty list element, so the empty arguments are spelled out.)
execute_process(COMMAND ${TOOL} --catalog ${catalog} toc 150 "" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "offset 2 is empty")
  message(FATAL_ERROR "an empty offset: exit ${rc}\n${err}")
endif()
run(2 "offset 2 is empty" toc 150 "  ")
run(2 "offset 2 '1e6' is not a whole number" toc 150 1e6)
run(2 "offset 2 '23 775' is not a whole number" toc 150 "23 775")
run(2 "give at least two offsets" toc 150)
run(0 "1 result.*Harbour Lights" toc " 150" "23775 " "\t40800" "67200\t" " 80250 " 94275 109125)
run(1 "toc failed: .+\\(0x908100C4\\)" toc 150 4294967295)

# An option without its value names the value; a flag is never a value.
run_in("XDG_CACHE_HOME=${WORK}/unused-cache" 2 "--catalog needs its value PATH; give --catalog PATH"
       search --album x --catalog)
run_in("XDG_CACHE_HOME=${WORK}/unused-cache" 2 "--catalog needs its value PATH, but the option '--json' follows it"
       --catalog --json search --album x)
run(2 "--album needs its value TEXT, but the option '--help' follows it" search --album --help)
run(2 "--album needs its value TEXT, but the option '--artist' follows it" search --album --artist x)
run(2 "--mode needs its value MODE, but the option '--json' follows it" --mode --json search --album x)
run(2 "--lang needs its value LANGUAGE; give" search --album x --lang)
run(2 "--fragment needs its value TEXT" lyrics --fragment)
run(2 "--tag needs its value TAG" id --tui 100001 --tag)
run(0 "Harbour Lights" search --album=--harbour)
run(2 "no option '--albun'; the options of search are --album" search --albun x)
run(2 "--album is given twice" search --album a --album b)
run(2 "--tracks takes no value" search --album a --tracks=1)
run(2 "'harbour' is not an option" search harbour)
run(2 "unknown option '--album'.*follow the command" --album harbour search)
run(2 "give a command" --json)
run(2 "--catalog is given twice" search --album x --catalog ${catalog})
# --range is two numbers from 1, and never cut.
run(2 "--range '1234567890123456789012345678901234567890\\.\\.\\.' is longer than 63 characters"
    --range 1234567890123456789012345678901234567890123456789012345678901234 search --album x)
run(2 "--range START '0' is out of range" --range 0 search --album x)
run(2 "--range SIZE '2,3' is not a whole number" --range 1,2,3 search --album x)
run(2 "--range SIZE is empty" --range 1, search --album x)
run(0 "1 result \\(2-2 of" --range 2,1 search --album harbour)

# The tool's options go on either side of the command.
run_split(0 "\"title\": \"Harbour Lights\"" "^$" search --album harbour --json)
run(0 "1 result \\(1-1 of" search --album harbour --single)
run(0 "1 result \\(1-1 of" search --album harbour --range 1,1)

# Errors say what failed, why and what to do, the code last; with --json
# they are an object on standard output as well.
execute_process(COMMAND ${TOOL} --catalog ${catalog} search --album "" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES
   "search failed: nothing to search for; give --album, --artist, --track or --composer.*\\(0x908101A4\\)")
  message(FATAL_ERROR "an empty search text: exit ${rc}\n${err}")
endif()
run(1 "search failed: nothing to search for; give --album, --artist, --track or --composer.*\\(0x908101A4\\)"
    search --album=)
run(1 "lyrics failed: nothing to search for; give --artist, --title or --fragment.*\\(0x908101A4\\)"
    lyrics --fragment=)
run(2 "nothing to search for; give --album" search --tracks)
string(ASCII 255 not_utf8)
run(1 "setting --album failed: .*UTF.*\\(0x908103A0\\)" search --album "a${not_utf8}")
run(1 "setting --lang 'zz' failed: .*; give a language code.*\\(0x9081000C\\)" --lang zz search --album x)
run(1 "setting --mode 'bogus' failed: .*; give one of quelt_lookupmode_local" --mode bogus search --album x)
run(1 "search failed: .*leave out --mode.*\\(0x9081003F\\)" --mode quelt_lookupmode_managed search --album x)
run_split(1 "^\\{\"error\": \\{\"code\": \"0x908101A4\", \"message\": \"search failed: nothing to search for; give"
          "trackfind: search failed: .*\\(0x908101A4\\)" --json search --album=)
run_split(2 "^\\{\"error\": \\{\"code\": null, \"message\": \"toc: offset 1 '-1' is negative"
          "trackfind: toc: offset 1 '-1' is negative" toc -1 2 --json)
run_split(0 "^\\{\"name\": \"quelt_trackfind\", \"version\": \"[^\"]+\", \"build_date\": \"[^\"]+\"\\}" "^$"
          version --json)
run_split(0 "exit status:.*0  the command did its work.*1  it failed.*2  the command line is wrong" "^$" --help)

# A TUI is looked up with its tag: without one the tool says so.
run(2 "--tui needs --tag TAG" id --tui 100001)
run(2 "--mui needs --media-id M" id --mui 1)
run(2 "give one identifier" id --tui 1 --tag A --qeuid 0100000000000201)
run(2 "--tag belongs to --tui" id --tag A0201)
run(0 "Harbour Lights.*tui_tag=A0201" id --qeuid 0100000000000201)
run(1 "id failed: .*; give the qeuid= value of an earlier answer \\(0x10810003\\)" id --qeuid zz)

# A catalog path that is not a file is refused with the provider's words
# (a named pipe would block SQLite for good).
file(MAKE_DIRECTORY ${WORK}/a-directory)
execute_process(COMMAND ${TOOL} --catalog ${WORK}/a-directory search --album x
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "opening the catalog failed: .*a-directory: is a directory.*\\(0x90820A01\\)")
  message(FATAL_ERROR "a directory as the catalog: exit ${rc}\n${err}")
endif()
execute_process(COMMAND ${TOOL} --catalog /dev/null catalog check RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "checking the catalog failed: /dev/null: is not a regular file.*\\(0x90820A01\\)")
  message(FATAL_ERROR "a device as the catalog: exit ${rc}\n${err}")
endif()
execute_process(COMMAND mkfifo ${WORK}/a-pipe)
execute_process(COMMAND ${TOOL} --catalog ${WORK}/a-pipe search --album x TIMEOUT 20
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "opening the catalog failed: .*a-pipe: is not a regular file.*\\(0x90820A01\\)")
  message(FATAL_ERROR "a named pipe as the catalog: exit ${rc}\n${err}")
endif()
execute_process(COMMAND ${TOOL} --catalog ${WORK}/missing.db search --album x
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "opening the catalog.* failed: .*missing.db.*\\(0x90820003\\)")
  message(FATAL_ERROR "a missing catalog: exit ${rc}\n${err}")
endif()

# catalog check: the counts of a sound catalog, as text and as JSON.
run(0 "catalog .*catalog.db: sound.*schema version [1-9].*[1-9][0-9]* albums, [1-9][0-9]* tracks" catalog check)
run_split(0 "^\\{\"catalog\": \".*catalog.db\", \"sound\": true, \"schema_version\": [1-9][0-9]*, \"albums\": [1-9][0-9]*, .*\"problems\": 0\\}"
          "^$" catalog check --json)

# A damaged catalog: the report still comes, with the problems, and the
# check fails.
file(COPY_FILE ${catalog} ${WORK}/damaged.db)
execute_process(COMMAND dd if=/dev/zero of=${WORK}/damaged.db bs=4096 seek=2 count=40 conv=notrunc
                RESULT_VARIABLE rc ERROR_QUIET)
execute_process(COMMAND ${TOOL} --catalog ${WORK}/damaged.db catalog check
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT out MATCHES "damaged.db: NOT sound.*schema version [1-9].*[1-9][0-9]* integrity problem"
   OR NOT err MATCHES "checking the catalog.* failed: .*damaged.db.*\\(0x90820A02\\)")
  message(FATAL_ERROR "check of a damaged catalog: exit ${rc}\n${out}${err}")
endif()
execute_process(COMMAND ${TOOL} --catalog ${WORK}/damaged.db catalog check --json
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT out MATCHES
   "^\\{\"catalog\": \".*damaged.db\", \"sound\": false, .*\"problems\": [1-9][0-9]*, \"error\": \\{\"code\": \"0x90820A02\", \"message\": \"checking the catalog")
  message(FATAL_ERROR "JSON check of a damaged catalog: exit ${rc}\n${out}${err}")
endif()
file(WRITE ${WORK}/not-a-catalog.db "these are not the bytes of a catalog, whatever the name says")
execute_process(COMMAND ${TOOL} --catalog ${WORK}/not-a-catalog.db catalog check --json
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT out MATCHES "^\\{\"error\": \\{\"code\": \"0x90820A01\""
   OR NOT err MATCHES "checking the catalog.* failed: .*not-a-catalog.db.*\\(0x90820A01\\)")
  message(FATAL_ERROR "JSON check of a file that is no catalog: exit ${rc}\n${out}${err}")
endif()

# An answer that cannot be written is a failure.
execute_process(COMMAND ${TOOL} version OUTPUT_FILE /dev/full RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "writing the answer failed: standard output refused it")
  message(FATAL_ERROR "an answer to a full disk: exit ${rc}\n${err}")
endif()

# The demo catalog. A run killed while building it leaves, at worst, an
# empty file under its name (older tools) or an empty catalog: both are
# built again, and the finds answer.
set(cache ${WORK}/cache)
set(demo ${cache}/quelt_trackfind/demo-catalog.db)
set(harbour toc 150 23775 40800 67200 80250 94275 109125)
run_in("XDG_CACHE_HOME=${cache}" 0 "built the demo catalog.*1 result.*Harbour Lights" ${harbour})
run_in("XDG_CACHE_HOME=${cache}" 0 "^1 result.*Harbour Lights" ${harbour})
file(REMOVE ${demo} ${demo}-wal ${demo}-shm)
file(WRITE ${demo} "")
run_in("XDG_CACHE_HOME=${cache}" 0 "building the demo catalog .* again: .*1 result.*Harbour Lights" ${harbour})
file(REMOVE ${demo} ${demo}-wal ${demo}-shm)
execute_process(COMMAND ${TOOL} --catalog ${demo} catalog create RESULT_VARIABLE rc)
run_in("XDG_CACHE_HOME=${cache}" 0 "building the demo catalog .* again: it holds no albums.*1 result.*Harbour Lights"
       ${harbour})
run_in("XDG_CACHE_HOME=${cache}" 0 "catalog .*demo-catalog.db: sound.*[1-9][0-9]* albums" catalog check)
file(GLOB leftovers ${cache}/quelt_trackfind/demo-catalog.db.*)
if(leftovers)
  message(FATAL_ERROR "temporary builds left behind: ${leftovers}")
endif()
# Its directory must be the user's own and closed to others.
file(MAKE_DIRECTORY ${WORK}/open-cache/quelt_trackfind)
file(CHMOD ${WORK}/open-cache/quelt_trackfind PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
run_in("XDG_CACHE_HOME=${WORK}/open-cache" 1 "other users may write in it.*chmod 700" ${harbour})
file(WRITE ${WORK}/file-cache/quelt_trackfind "")
run_in("XDG_CACHE_HOME=${WORK}/file-cache" 1 "it is not a directory" ${harbour})
# New directories are private.
run_in("XDG_CACHE_HOME=${WORK}/new/cache" 0 "Harbour Lights" ${harbour})
execute_process(COMMAND stat -c %a ${WORK}/new ${WORK}/new/cache/quelt_trackfind OUTPUT_VARIABLE modes)
if(NOT modes STREQUAL "700\n700\n")
  message(FATAL_ERROR "new cache directories are not private:\n${modes}")
endif()
# Without HOME and XDG_CACHE_HOME the catalog stays out of shared
# temporary directories (the password entry's home, or a refusal).
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=HOME --unset=XDG_CACHE_HOME ${TOOL} catalog path
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 AND (out MATCHES "^/tmp" OR NOT out MATCHES "/\\.cache/quelt_trackfind/demo-catalog\\.db\n$"))
  message(FATAL_ERROR "demo catalog without HOME: ${out}")
elseif(NOT rc EQUAL 0 AND NOT err MATCHES "XDG_CACHE_HOME and HOME are not set")
  message(FATAL_ERROR "demo catalog without HOME: exit ${rc}\n${err}")
endif()
run_in("--unset=XDG_CACHE_HOME;HOME=relative/path" 0 "/\\.cache/quelt_trackfind/demo-catalog\\.db" catalog path)
