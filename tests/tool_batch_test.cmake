# Runs `trackfind batch` as a user would: files of entries, good, bad and
# hostile, from a file and from a pipe; each case checks the exit status,
# standard output and standard error.
include(${CMAKE_CURRENT_LIST_DIR}/tool_common.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(catalog ${WORK}/catalog.db)
set(toc_harbour "150 23775 40800 67200 80250 94275 109125")

# case(NAME EXPECT_RC OUT_PATTERN ERR_PATTERN ARGS...): runs the tool on
# the catalog with ARGS.
function(case name expect_rc out_pattern err_pattern)
  tool_case(${name} ${expect_rc} "${out_pattern}" "${err_pattern}" --catalog ${catalog} ${ARGN})
endfunction()

import_demo(${catalog})

# Good and bad lines mixed: every line is answered or reported in input
# order, the bad ones with their line number, and the summary counts them.
string(ASCII 255 not_utf8)
file(WRITE ${WORK}/mixed.txt
  "a1\ttoc\t${toc_harbour}\n"
  "{\"id\": \"a2\", \"kind\": \"album\", \"input\": \"harbour lihgts\"}\n"
  "A1\talbum\tharbour\n"
  "\n"
  "two fields\tonly\n"
  "a3\ttoc\t300 150\n"
  "a4\ttoc\t150 300\n"
  "a5\tgenre\tjazz\n"
  "{\"id\": \"a6\", \"kind\": \"album\", \"input\": \"x\", \"extra\": \"y\"}\n"
  "a7\talbum\tab${not_utf8}c\n"
  "{\"id\": \"a8\", \"kind\": \"album\", \"input\": \"\\ud800\"}\n"
  "{\"id\": \"a9\", \"kind\": \"artist\", \"input\": \"the harbour lights\"\n"
  "\tartist\tnobody\n"
  "a10\tartist\tthe harbour lights\r\n")
case(mixed 1
  "^a1: Harbour Lights - The Harbour Lights.*\na2: Harbour Lights.*score=.*\na3: failed \\(0x908100C4\\)\na4: no match\na10: Harbour Lights.*\n3 found, 1 not found, 9 failed\n$"
  "line 3 failed: the identifier 'A1' is already used by line 1.*line 5 failed: it has fewer than three fields.*line 6 \\(entry 'a3'\\) failed: .*ascending.*\\(0x908100C4\\).*line 8 failed: the kind 'genre' is none.*give toc, album, artist, track or composer.*line 9 failed: a member is none of.*line 10 failed: it is not valid UTF-8.*line 11 failed: a .u escape is half of a surrogate pair.*line 12 failed: .*not closed.*line 13 failed: the identifier is empty"
  batch ${WORK}/mixed.txt)
case(mixed-json 1
  "^\\{\"line\": 1, \"id\": \"a1\", \"found\": true, \"kind\": \"album\", \"title\": \"Harbour Lights\".*\n\\{\"line\": 2, \"id\": \"a2\", \"found\": true.*\n\\{\"line\": 3, \"error\": \\{\"code\": null, \"message\": \"line 3 failed: the identifier 'A1'.*\n\\{\"line\": 5, \"error\".*\n\\{\"line\": 6, \"id\": \"a3\", \"error\": \\{\"code\": \"0x908100C4\".*\n\\{\"line\": 7, \"id\": \"a4\", \"found\": false\\}\n.*\\{\"line\": 14, \"id\": \"a10\", \"found\": true.*\n\\{\"summary\": \\{\"found\": 3, \"not_found\": 1, \"failed\": 9\\}\\}\n$"
  "line 3 failed" --json batch ${WORK}/mixed.txt)

# More than 201 entries go as successive batches; an identifier given
# again in a later batch, in another letter case, is still refused.
set(lines "")
foreach(i RANGE 1 450)
  string(APPEND lines "e${i}\ttoc\t${toc_harbour}\n")
endforeach()
string(APPEND lines "E7\ttoc\t${toc_harbour}\n")
file(WRITE ${WORK}/many.txt "${lines}")
case(many 1 "^e1: Harbour.*\ne201: Harbour.*\ne202: Harbour.*\ne450: Harbour.*\n450 found, 0 not found, 1 failed\n$"
  "^trackfind: line 451 failed: the identifier 'E7' is already used by line 7" batch ${WORK}/many.txt)

# Hostile input: a 10 MB line is skipped without stopping the run; an empty
# file is an empty answer; a byte-order mark is no part of the first line.
string(REPEAT "x" 10000000 huge)
file(WRITE ${WORK}/huge.txt "big\talbum\t${huge}\nok\talbum\tharbour\n")
set(huge "")
case(huge-line 1 "^ok: Harbour Lights.*\n1 found, 0 not found, 1 failed\n$"
  "^trackfind: line 1 failed: it is longer than 65536 bytes" batch ${WORK}/huge.txt)
file(WRITE ${WORK}/empty.txt "")
case(empty 0 "^0 found, 0 not found, 0 failed\n$" "^$" batch ${WORK}/empty.txt)
case(empty-json 0 "^\\{\"summary\": \\{\"found\": 0, \"not_found\": 0, \"failed\": 0\\}\\}\n$" "^$"
  batch ${WORK}/empty.txt --json)
string(ASCII 239 187 191 bom)
file(WRITE ${WORK}/bom.txt "${bom}b1\talbum\tharbour\n")
case(bom 0 "^b1: Harbour Lights" "^$" batch ${WORK}/bom.txt)

# A match search takes text entries and refuses a TOC line alone.
file(WRITE ${WORK}/matches.txt "m1\tartist\tthe harbour lights\nm2\ttoc\t${toc_harbour}\n")
case(matches 1 "^m1: .*Harbour Lights.*\n1 found, 0 not found, 1 failed\n$"
  "line 2 failed: a match search finds by text only" batch ${WORK}/matches.txt --matches)

# Whole-run failures and command-line mistakes.
case(no-provider 1 "0 found, 0 not found, 2 failed" "line 1 \\(entry 'm1'\\) failed: .*\\(0x9081003F\\)"
  --mode quelt_lookupmode_managed batch ${WORK}/matches.txt)
case(no-file 1 "^$" "opening .*nosuch.txt failed: No such file or directory|opening .*nosuch.txt failed: no such file"
  batch ${WORK}/nosuch.txt)
case(directory 1 "0 found, 0 not found, 1 failed" "reading .* failed: is a directory" batch ${WORK})
case(no-argument 2 "^$" "batch: give the FILE of entries, or - for standard input" batch)
case(two-arguments 2 "^$" "batch: give one FILE" batch a b)
case(single 2 "^$" "--single does nothing there" --single batch ${WORK}/empty.txt)
case(range 2 "^$" "--range does nothing there" batch ${WORK}/empty.txt --range 1,2)
case(help 0 "usage: trackfind batch FILE\\|-.*201.*JSON object" "^$" batch --help)

# Standard input: a file given as -, and an endless pipe, which must be
# answered batch by batch as it comes (the run is cut off by head).
execute_process(COMMAND ${TOOL} --catalog ${catalog} batch - INPUT_FILE ${WORK}/many.txt
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT out MATCHES "450 found, 0 not found, 1 failed\n$")
  message(FATAL_ERROR "batch - from a file: exit ${rc}\n${out}${err}")
endif()
find_program(SH sh)
find_program(TIMEOUT timeout)
if(SH AND TIMEOUT)
  execute_process(COMMAND ${SH} -c
      "awk 'BEGIN { for (i = 1; ; i++) printf \"e%d\\ttoc\\t150 300\\n\", i }' | ${TIMEOUT} 120 '${TOOL}' --catalog '${catalog}' batch - | head -n 700"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT out MATCHES "^e1: no match\n.*\ne700: no match\n$")
    message(FATAL_ERROR "an endless pipe: exit ${rc}\n${out}${err}")
  endif()
endif()

# The progress bar is drawn on a terminal only.
case(no-terminal 0 "1 found" "^$" batch ${WORK}/bom.txt)
find_program(SCRIPT script)
if(SCRIPT)
  execute_process(COMMAND ${SCRIPT} -qec "'${TOOL}' --catalog '${catalog}' batch '${WORK}/many.txt' > /dev/null"
                  /dev/null RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT out MATCHES "batch 1 \\[#+ *\\] +[0-9]+%.*batch 3 \\[")
    message(FATAL_ERROR "no progress bar on a terminal: exit ${rc}\n${out}${err}")
  endif()
endif()
