# Runs `trackfind listen` as a user would: a stream of two catalog
# recordings with unknown music between them is piped in (raw PCM) and read
# from a file, and the changes come out in order; endless input keeps its
# memory bounded and ends; a signal stops a stalled pipe; bad options and
# unreadable input are refused.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY "${WORK}/lib/Made Up")
include(${CMAKE_CURRENT_LIST_DIR}/tool_common.cmake)
generate("lib/Made Up/first.wav" --seconds 20 --seed 1)
generate("lib/Made Up/second.wav" --seconds 20 --seed 2)
generate(first.raw --raw --seconds 20 --seed 1)
generate(second.raw --raw --seconds 20 --seed 2)
generate(unknown.raw --raw --seconds 12 --seed 9)
execute_process(COMMAND sh -c "cat first.raw unknown.raw second.raw > stream.raw" WORKING_DIRECTORY ${WORK})
execute_process(COMMAND ${FFMPEG} -nostdin -loglevel error -y -f s16le -ar 44100 -ac 2 -i ${WORK}/stream.raw
                ${WORK}/stream.flac RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ffmpeg could not encode stream.flac; scripts/bootstrap installs ffmpeg")
endif()

# run(RC OUT_PATTERN ERR_PATTERN INPUT ARGS...): INPUT is "-" for none.
function(run expect_rc out_pattern err_pattern input)
  tool_run("${expect_rc}" "${out_pattern}" "${err_pattern}" "${input}" --catalog ${WORK}/catalog.db ${ARGN})
endfunction()

set(raw16 --rate 44100 --bits 16 --channels 2)
string(REPLACE ";" " " raw16_text "${raw16}")
run(0 "added: Made Up \\(2 tracks\\)" "" - catalog add-audio lib)

# The stream: first (0-20 s), unknown music (20-32 s), second (32-52 s).
# One line per change, in order; the unknown part is heard only between
# windows that overlap a recording.
run(0 "^0.000 s: first by Unknown Artist, on Made Up, at 0.000 s in the track, strength [0-9]+\n(1[5-9]|2[0-9]).000 s: no match\n(2[7-9]|3[0-2]).000 s: second by Unknown Artist, on Made Up, at [0-9.]+ s in the track, strength [0-9]+\n$"
    "^$" ${WORK}/stream.raw listen - ${raw16})
run(0 "^\\{\"time\": 0.000, \"match\": true, \"track\": \"first\", \"artist\": \"Unknown Artist\", \"album\": \"Made Up\", \"track_number\": 1, \"position\": 0.000, \"strength\": [0-9]+\\}\n\\{\"time\": [0-9.]+, \"match\": false\\}\n\\{\"time\": [0-9.]+, \"match\": true, \"track\": \"second\", [^\n]*\\}\n$"
    "^$" - --json listen stream.flac --window 5 --hop 1)
# A stream that starts inside a recording says where in it: 7 s into first.
execute_process(COMMAND sh -c "tail -c +1234801 first.raw > late.raw" WORKING_DIRECTORY ${WORK})
run(0 "^0.000 s: first .*, at (6\\.[5-9]|7\\.[0-4])[0-9]* s in the track" "^$" ${WORK}/late.raw listen - ${raw16}
    --window 3 --algorithm 3stream)

# Endless input: an hour of silence, then noise, with memory bounded (the
# address space of a normal build is capped far below the input's size).
set(cap "")
if(SANITIZE STREQUAL "")
  set(cap "ulimit -v 400000; ")
endif()
foreach(source "head -c 635040000 /dev/zero" "head -c 21168000 /dev/urandom")
  execute_process(COMMAND sh -c "${cap}${source} | '${TOOL}' --catalog catalog.db listen - ${raw16_text}"
                  WORKING_DIRECTORY ${WORK} TIMEOUT 300 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 3 OR NOT out STREQUAL "0.000 s: no match\n")
    message(FATAL_ERROR "listen to ${source}: exit ${rc}, expected 3 and one no-match line\n${out}${err}")
  endif()
endforeach()

# SIGTERM stops a read that waits on a pipe that never ends; what was
# heard is kept and the exit is clean.
execute_process(COMMAND sh -c "rm -f pipe; mkfifo pipe
'${TOOL}' --catalog catalog.db listen - ${raw16_text} < pipe > heard.txt 2> heard.err & t=$!
exec 3> pipe
cat first.raw >&3
i=0; while [ $i -lt 300 ] && ! grep -q first heard.txt; do sleep 0.1; i=$((i+1)); done
kill -TERM $t; wait $t; echo \"exit $?\""
                WORKING_DIRECTORY ${WORK} TIMEOUT 120 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${WORK}/heard.txt heard)
if(NOT out STREQUAL "exit 0\n" OR NOT heard MATCHES "^0.000 s: first by ")
  message(FATAL_ERROR "listen stopped by SIGTERM: ${out}${err}\nheard: ${heard}")
endif()

# Rows: exit status, what standard error says, standard input, arguments.
set(bad
  "2|--window '2' is out of range. give seconds from 3 to 30|/dev/zero|listen - ${raw16_text} --window 2"
  "2|--window '31' is out of range|/dev/zero|listen - ${raw16_text} --window 31"
  "2|--hop '0.1' is out of range. give seconds from 0.5 to 6|/dev/zero|listen - ${raw16_text} --hop 0.1"
  "2|--hop '11' is out of range. give seconds from 0.5 to 10|/dev/zero|listen - ${raw16_text} --window 10 --hop 11"
  "2|--algorithm 'x' is none of the algorithms|/dev/zero|listen - ${raw16_text} --algorithm x"
  "2|--bits '24' is not 8, 16 or 32|/dev/zero|listen - --rate 44100 --bits 24 --channels 2"
  "2|--channels '3' is out of range|/dev/zero|listen - --rate 44100 --bits 16 --channels 3"
  "2|--rate '0' is out of range. give a number from 1000 to 10000000|/dev/zero|listen - --rate 0 --bits 16 --channels 2"
  "2|--rate '999' is out of range|/dev/zero|listen - --rate 999 --bits 8 --channels 1"
  "2|raw PCM on standard input needs --rate, --bits and --channels|/dev/zero|listen -"
  "2|--rate, --bits and --channels describe raw PCM|-|listen stream.flac ${raw16_text}"
  "2|give one FILE, or - for raw PCM|-|listen"
  "1|reading missing.flac failed: the file does not exist|-|listen missing.flac"
  "1|reading standard input at 0.000 s failed: reading standard input failed: Is a directory|${WORK}|listen - ${raw16_text}"
  "1|the input holds no audio samples|${WORK}/empty.raw|listen - ${raw16_text}")
file(WRITE ${WORK}/empty.raw "")
foreach(row ${bad})
  table_row("${row}" rc message input arguments)
  separate_arguments(arguments UNIX_COMMAND "${arguments}")
  run(${rc} ".*" "${message}" ${input} ${arguments})
endforeach()
