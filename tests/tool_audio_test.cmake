# Runs `trackfind fingerprint` and `trackfind classify` as a user would, on
# synthetic notes (scripts/gen_tool_audio.py) in WAV, FLAC, Ogg Vorbis, MP3
# and raw PCM, and on hostile input: missing, empty, cut and non-audio
# files, endless pipes and absurd raw formats.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(program PYTHON FFMPEG FPCALC)
  if(NOT ${program} OR NOT EXISTS "${${program}}")
    message(FATAL_ERROR "${program} is missing; scripts/bootstrap installs python3, ffmpeg and libchromaprint-tools")
  endif()
endforeach()

# ---- fixtures ---------------------------------------------------------------
include(${CMAKE_CURRENT_LIST_DIR}/tool_common.cmake)

generate(notes.wav)                                  # 8 s, 44100 Hz, 16-bit stereo
generate(notes.raw --raw)                            # the same samples, raw
generate(notes8.raw --raw --bits 8 --channels 1 --rate 8000)
generate(notes32.raw --raw --bits 32 --channels 1 --rate 22050)
generate(notes8k.wav --rate 8000 --channels 1)
generate(lead.wav --silence 3 --seconds 10)          # 3 s of digital silence first
encode(notes.wav notes.flac)
encode(notes.wav notes.ogg -c:a libvorbis)
encode(notes.wav notes.mp3 -b:a 128k)
file(WRITE ${WORK}/empty.wav "")
file(WRITE ${WORK}/words.txt "These are words, not audio.\n")
file(MAKE_DIRECTORY ${WORK}/a-directory)
execute_process(COMMAND head -c 30 ${WORK}/notes.wav OUTPUT_FILE ${WORK}/header-only.wav)
execute_process(COMMAND head -c 700000 ${WORK}/notes.wav OUTPUT_FILE ${WORK}/cut.wav)
execute_process(COMMAND head -c 30000 ${WORK}/notes.mp3 OUTPUT_FILE ${WORK}/cut.mp3)
# Raw PCM that ends 3 bytes into a frame.
execute_process(COMMAND sh -c "cat '${WORK}/notes.raw'; printf 'abc'" OUTPUT_FILE ${WORK}/ragged.raw)

# ---- running the tool ---------------------------------------------------------
# run(RC OUT_PATTERN ERR_PATTERN INPUT ARGS...): runs the tool with INPUT
# ("-" for none) on standard input and checks the exit status and both
# streams. Every run is bounded: a hang fails the test.
function(run expect_rc out_pattern err_pattern input)
  tool_run("${expect_rc}" "${out_pattern}" "${err_pattern}" "${input}" ${ARGN})
endfunction()

# The fingerprint line of a successful run, into OUT_VAR.
function(print_of out_var input)
  set(stdin)
  if(NOT input STREQUAL "-")
    set(stdin INPUT_FILE ${input})
  endif()
  execute_process(COMMAND ${TOOL} fingerprint ${ARGN} ${stdin} TIMEOUT 120 WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "\nfingerprint: ([^\n]+)\n")
    message(FATAL_ERROR "trackfind fingerprint ${ARGN}: exit ${rc}\n${out}${err}")
  endif()
  set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

set(raw16 --rate 44100 --bits 16 --channels 2)
set(qlmk "<QLMK VERSION=\"1\" CODE=\"")

# ---- each algorithm on each format ---------------------------------------------
# Rows: file, algorithm, what the print starts with, and the seconds after
# which the fingerprint is complete (or that the audio ended first).
set(cases
  "notes.wav|file|AQAA|8.000 s from 0.000 s. the audio ended first"
  "notes.flac|file|AQAA|8.000 s from 0.000 s. the audio ended first"
  "notes.ogg|file|AQAA|8.000 s from 0.000 s. the audio ended first"
  "notes.mp3|file|AQAA|8.000 s from 0.000 s. the audio ended first"
  "notes.wav|3stream|${qlmk}4\" WEAKBITS=\"14\"|3\\.[0-9]+ s from 0.000 s. the fingerprint is complete"
  "notes.flac|6stream|${qlmk}4\" WEAKBITS=\"14\"|6\\.[0-9]+ s from 0.000 s. the fingerprint is complete"
  "notes.ogg|streamfp|${qlmk}30\" WEAKBITS=\"9\"|6\\.[0-9]+ s from 0.000 s. the fingerprint is complete"
  "notes.mp3|3stream|${qlmk}4\"|3\\.[0-9]+ s from 0.000 s. the fingerprint is complete"
  "notes8k.wav|3stream|${qlmk}4\"|3\\.[0-9]+ s from 0.000 s. the fingerprint is complete")
foreach(row ${cases})
  table_row("${row}" name algorithm start written)
  run(0 "algorithm: quelt_trackfind_fp_${algorithm}\naudio written: ${written}\nfingerprint: ${start}" "^$" -
      fingerprint ${name} --algorithm ${algorithm})
endforeach()

# The file print is the one fpcalc prints for the same file.
foreach(name notes.wav notes.flac notes.ogg notes.mp3)
  execute_process(COMMAND ${FPCALC} ${WORK}/${name} OUTPUT_VARIABLE out ERROR_QUIET)
  string(REGEX MATCH "FINGERPRINT=([^\n]+)" found "${out}")
  print_of(ours - ${name})
  if(NOT found OR NOT ours STREQUAL CMAKE_MATCH_1)
    message(FATAL_ERROR "${name}: the file print differs from fpcalc's:\n${ours}\n${out}")
  endif()
endforeach()

# Options of the stream prints reach the engine.
run(0 "audio written: 3\\.[0-9]+ s.*${qlmk}30\" WEAKBITS=\"9\"" "^$" - fingerprint notes.wav --algorithm streamfp
    --duration 3)
run(0 "audio written: 1\\.[0-9]+ s.*${qlmk}30\" WEAKBITS=\"12\"" "^$" - fingerprint notes.wav --algorithm streamfp
    --duration 1 --weakbits 12)
run(0 "${qlmk}10\" WEAKBITS=\"8\"" "^$" - fingerprint notes.wav --algorithm 6stream --weakbits 8)

# Raw PCM on standard input gives the print of the same samples in a file;
# 8- and 32-bit mono at other rates are read too.
foreach(algorithm file 3stream)
  print_of(from_file - notes.wav --algorithm ${algorithm})
  print_of(from_pipe ${WORK}/notes.raw - ${raw16} --algorithm ${algorithm})
  if(NOT from_file STREQUAL from_pipe)
    message(FATAL_ERROR "${algorithm}: raw PCM gives another print than its WAV file:\n${from_pipe}\n${from_file}")
  endif()
endforeach()
run(0 "input: standard input \\(raw PCM, 8000 Hz, 8-bit, 1 channel\\).*fingerprint: ${qlmk}4\"" "^$"
    ${WORK}/notes8.raw fingerprint - --rate 8000 --bits 8 --channels 1 --algorithm 3stream)
run(0 "input: standard input \\(raw PCM, 22050 Hz, 32-bit, 1 channel\\).*fingerprint: ${qlmk}4\"" "^$"
    ${WORK}/notes32.raw fingerprint - --rate 22050 --bits 32 --channels 1 --algorithm 3stream)
run(0 "fingerprint: AQAA" "the input ended inside a sample frame; its last 3 bytes were left out"
    ${WORK}/ragged.raw fingerprint - ${raw16})

# --start skips audio: the sound after 3 s of silence prints as the sound
# alone; --length bounds what is read.
print_of(alone - notes.wav --algorithm 6stream)
print_of(after - lead.wav --algorithm 6stream --start 3)
if(NOT alone STREQUAL after)
  message(FATAL_ERROR "--start 3 past the silence gives another print:\n${after}\n${alone}")
endif()
run(0 "audio written: 6\\.[0-9]+ s from 3.000 s; the fingerprint is complete" "^$" -
    fingerprint lead.wav --algorithm 6stream --start 3)
run(0 "audio written: 2.500 s from 1.000 s; the length limit came first" "a file print of 2.500 s holds little" -
    fingerprint notes.wav --start 1 --length 2.5)
run(1 "^$" "fingerprinting failed: the audio holds too little non-silent sound; give a longer --length.*\\(0x10810441\\)"
    - fingerprint notes.wav --algorithm 3stream --length 1.4)
run(1 "^$" "fingerprinting failed: the audio holds too little non-silent sound; give a longer --length.*\\(0x10810441\\)"
    - fingerprint lead.wav --algorithm 3stream --length 2.9)
run(1 "^$" "reading notes.wav failed: the audio ends at 8.000 s, before --start 9.000 s; give an earlier --start" -
    fingerprint notes.wav --start 9)
run(1 "^$" "reading notes.wav failed: there is no audio after --start; give an earlier --start" -
    fingerprint notes.wav --start 8)

# JSON: the answer, and errors, as one object.
run(0 "^\\{\"file\": \"notes.flac\", \"format\": \"flac/flac\", \"rate\": 44100, \"channels\": 2, \"duration\": 8.000, \"algorithm\": \"quelt_trackfind_fp_3stream\", \"start\": 0.000, \"audio\": 3\\.[0-9]+, \"complete\": true, \"fingerprint\": \"<QLMK VERSION=\\\\\"1\\\\\" CODE=[^\n]*</QLMK>\"\\}\n$"
    "^$" - fingerprint notes.flac --algorithm 3stream --json)
run(0 "\"rate\": 8000, \"channels\": 1, \"bits\": 8, \"duration\": 8.000, .*\"complete\": false" "^$"
    ${WORK}/notes8.raw --json fingerprint - --rate 8000 --bits 8 --channels 1 --algorithm streamfp --duration 9)
run(1 "^\\{\"error\": \\{\"code\": null, \"message\": \"reading missing.wav failed: the file does not exist; check the path\"\\}\\}\n$"
    "^trackfind: reading missing.wav failed: the file does not exist; check the path\n$" - fingerprint missing.wav --json)
run(1 "^\\{\"error\": \\{\"code\": \"0x10810441\", \"message\": \"fingerprinting failed: the audio holds too little"
    "\\(0x10810441\\)" - --json fingerprint notes.wav --algorithm 3stream --length 1)

# ---- classify ----------------------------------------------------------------------
# A row every half second, a verdict when the fingerprint is complete, and
# the next window on the audio that follows.
run(0 "file: notes.wav \\(wav/pcm_s16le, 44100 Hz, 2 channels\\)\nclassifier: music-query value \\(quelt_trackfind_fp_3stream, weakbits 14\\), threshold 0.325000\n +time \\(s\\) +speech +music +score +music quality\n +0.500 +0\\.[0-9]+ +[01]\\.[0-9]+ .*\n +3.000 .*\nwindow 0.000-3.000 s: suits a query \\(score [01]\\.[0-9]+, threshold 0.325000\\)\n +3.500 .*window 3.000-6.000 s: suits a query .*\n +8.000 .*\nwindow 6.000-8.000 s: no verdict: the audio ended before the fingerprint was complete\n$"
    "^$" - classify notes.wav)
run(0 "classifier: speech and music values \\(quelt_trackfind_fp_6stream, weakbits 6\\), threshold 0.900000\n.*window 0.000-6.000 s: .*\\(score [01]\\.[0-9]+, threshold 0.900000\\)"
    "^$" - classify notes.flac --algorithm 6stream --weakbits 6 --threshold 0.9)
run(0 "file: notes8k.wav \\(wav/pcm_s16le, 8000 Hz, 1 channel\\), converted to 44100 Hz\n.*window 0.000-3.000 s: suits a query"
    "^$" - classify notes8k.wav)
run(0 "input: standard input \\(raw PCM, 22050 Hz, 32-bit, 1 channel\\), converted to 44100 Hz\n.*window 1.000-4.000 s: suits a query"
    "^$" ${WORK}/notes32.raw classify - --rate 22050 --bits 32 --channels 1 --start 1)
run(0 "^\\{\"file\": \"notes.ogg\", \"format\": \"ogg/vorbis\", \"rate\": 44100, \"channels\": 2, \"algorithm\": \"quelt_trackfind_fp_3stream\", \"mode\": \"speech_music\", \"threshold\": 0.500000, \"start\": 0.000, \"windows\": \\[\n  \\{\"start\": 0.000, \"values\": \\[\n    \\{\"time\": 0.500, \"speech\": [0-9.]+, \"music\": [0-9.]+, \"score\": [0-9.]+, \"music_quality\": -?[0-9.]+\\}, .*\n  \\], \"end\": 3.000, \"suitable\": true, \"score\": [0-9.]+\\}, \\{\"start\": 3.000, .*\"suitable\": null, \"score\": [0-9.]+\\}\n\\], \"audio\": 8.000\\}\n$"
    "^$" - classify notes.ogg --weakbits 4 --json)
# Digital silence is no audio for a query: the window never completes.
run(0 "window 0.000-2.000 s: no verdict" "^$" /dev/zero classify - --rate 44100 --bits 16 --channels 1 --length 2)

# ---- hostile input ---------------------------------------------------------------------
# Rows: exit status, what standard error says, standard input, arguments.
set(hostile
  "1|reading missing.wav failed: the file does not exist. check the path|-|fingerprint missing.wav"
  "1|reading empty.wav failed: the file is empty. give an audio file|-|fingerprint empty.wav"
  "1|reading words.txt failed: it is not WAV, FLAC, Ogg or MP3 audio|-|classify words.txt"
  "1|reading header-only.wav failed: it is not WAV, FLAC, Ogg or MP3 audio|-|fingerprint header-only.wav"
  "1|reading a-directory failed: it is a directory. give an audio file|-|fingerprint a-directory"
  "1|reading /dev/null failed: it is not WAV, FLAC, Ogg or MP3 audio|-|fingerprint /dev/null"
  "1|reading http://localhost/x.mp3 failed: the file does not exist|-|fingerprint http://localhost/x.mp3"
  "0|^$|-|fingerprint cut.wav"
  "0|the audio ended at [0-9.]+ s, before the 8.[0-9]+ s the file states|-|classify cut.mp3"
  "2|--rate describes raw PCM on standard input \\('-'\\). a file states its own format|-|fingerprint notes.wav --rate 44100"
  "2|raw PCM on standard input needs --rate, --bits and --channels|/dev/zero|fingerprint - --rate 44100"
  "2|--rate '0' is out of range. give a number from 1 to 10000000|/dev/zero|fingerprint - --rate 0 --bits 16 --channels 2"
  "2|--rate '10000001' is out of range|/dev/zero|classify - --rate 10000001 --bits 16 --channels 2"
  "2|--rate '99999999999999999999999' is out of range|/dev/zero|fingerprint - --rate 99999999999999999999999 --bits 8 --channels 1"
  "2|--rate '-44100' is negative|/dev/zero|fingerprint - --rate=-44100 --bits 16 --channels 2"
  "2|--bits '24' is not 8, 16 or 32|/dev/zero|fingerprint - --rate 44100 --bits 24 --channels 2"
  "2|--bits '0' is out of range|/dev/zero|fingerprint - --rate 44100 --bits 0 --channels 2"
  "2|--channels '3' is out of range. give a number from 1 to 2|/dev/zero|fingerprint - --rate 44100 --bits 16 --channels 3"
  "2|--channels '0' is out of range|/dev/zero|classify - --rate 44100 --bits 16 --channels 0"
  "1|reading standard input failed: its sample rate of 1 Hz is too low to convert to 44100 Hz|/dev/zero|classify - --rate 1 --bits 16 --channels 1"
  "2|--algorithm 'chromaprint' is none of the algorithms. give file, streamfp, 3stream or 6stream|-|fingerprint notes.wav --algorithm chromaprint"
  "2|--algorithm 'file' runs without the classifier. give 3stream or 6stream|-|classify notes.wav --algorithm file"
  "2|--weakbits sets the density of the stream prints|-|fingerprint notes.wav --weakbits 9"
  "2|--weakbits '15' is out of range. give a number from 4 to 14|-|classify notes.wav --weakbits 15"
  "2|--duration '4' is not 1, 3, 6 or 9|-|fingerprint notes.wav --algorithm streamfp --duration 4"
  "2|--duration sets the length of a streamfp print|-|fingerprint notes.wav --algorithm 3stream --duration 3"
  "2|--threshold '0' is not a fraction above 0 and at most 1|-|classify notes.wav --threshold 0"
  "2|--threshold '1.01' is not a fraction above 0 and at most 1|-|classify notes.wav --threshold 1.01"
  "2|--length '0' is out of range. give seconds from 0.001 to 1000000|-|fingerprint notes.wav --length 0"
  "2|--start '-1' is negative|-|fingerprint notes.wav --start=-1"
  "2|--start '1e3' is not a number of seconds in decimal digits|-|fingerprint notes.wav --start 1e3"
  "2|--start '1000001' is out of range|-|fingerprint notes.wav --start 1000001"
  "2|give an audio FILE, or - for raw PCM on standard input|-|fingerprint"
  "2|give one FILE. 'notes.flac' is one too many|-|classify notes.wav notes.flac"
  "2|no option '--album'. the options of fingerprint are --algorithm|-|fingerprint notes.wav --album x"
  "2|fingerprint looks nothing up, so --single does nothing there. leave it out|-|--single fingerprint notes.wav"
  "2|classify looks nothing up, so --catalog does nothing there|-|classify notes.wav --catalog x.db")
foreach(row ${hostile})
  table_row("${row}" rc message input arguments)
  separate_arguments(arguments UNIX_COMMAND "${arguments}")
  if(NOT input STREQUAL "-" AND NOT IS_ABSOLUTE "${input}")
    set(input ${WORK}/${input})
  endif()
  run(${rc} ".*" "${message}" ${input} ${arguments})
endforeach()

# A name that reads like an address or a protocol stays a file name.
file(COPY_FILE ${WORK}/notes.wav ${WORK}/http:notes.wav)
print_of(plain - notes.wav)
print_of(address - http:notes.wav)
if(NOT plain STREQUAL address)
  message(FATAL_ERROR "a file named http:notes.wav was not read as that file:\n${address}")
endif()

# Endless input ends: at the fingerprint's completion, at --length, or
# after an hour of audio that never made one.
run(0 "audio written: 3\\.[0-9]+ s from 0.000 s; the fingerprint is complete" "^$" /dev/urandom
    fingerprint - ${raw16} --algorithm 3stream)
run(0 "window 0.000-3.000 s: suits a query|window 0.000-3.000 s: does not suit a query" "^$" /dev/urandom
    classify - ${raw16} --length 4)
run(0 "audio written: 10.000 s from 0.000 s; the length limit came first" "^$" /dev/urandom
    fingerprint - ${raw16} --length 10)
run(1 "^$" "fingerprinting failed: the audio holds too little non-silent sound; without --length the tool reads at most 3600 s.*\\(0x10810441\\)"
    /dev/zero fingerprint - --rate 8000 --bits 8 --channels 1)
run(1 "^$" "fingerprinting failed: the audio holds too little non-silent sound; give a longer --length.*\\(0x10810441\\)"
    /dev/zero fingerprint - --rate 44100 --bits 16 --channels 2 --algorithm 6stream --length 30)
# A rate of 1 Hz or 10 MHz is taken, and ends.
run(1 "^$" "too little non-silent sound" /dev/urandom fingerprint - --rate 1 --bits 8 --channels 1 --length 600
    --algorithm 3stream)
run(0 "${qlmk}4\"" "^$" /dev/urandom fingerprint - --rate 10000000 --bits 16 --channels 1 --length 4
    --algorithm 3stream)
# An empty pipe holds no audio.
run(1 "^$" "reading standard input failed: the input holds no audio samples" ${WORK}/empty.wav
    fingerprint - ${raw16})

# ---- help ------------------------------------------------------------------------------
run(0 "fingerprint FILE .*classify FILE " "^$" - --help)
run(0 "usage: trackfind fingerprint FILE .*--algorithm NAME .*--start S .*--length S .*--rate HZ" "^$" -
    fingerprint --help)
run(0 "usage: trackfind classify FILE .*--threshold X" "^$" - classify --help)
