# Runs `trackfind catalog add-audio` and `trackfind identify` as a user
# would, on synthetic notes (scripts/gen_tool_audio.py): a folder of three
# tracks with a file that is not audio, an empty one and one cut short is
# added (the bad files listed and skipped), a second run adds nothing, and
# excerpts are identified with their position; music the catalog does not
# hold is no match.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY "${WORK}/lib/Made Up")
include(${CMAKE_CURRENT_LIST_DIR}/tool_common.cmake)
generate("lib/Made Up/first.wav" --seconds 20 --seed 1)
generate("lib/Made Up/second.wav" --seconds 20 --seed 2)
generate("lib/Made Up/third.wav" --seconds 20 --seed 3)
generate(unknown.wav --seconds 20 --seed 9)
generate(whole.wav --seconds 20 --seed 4)
encode(whole.wav whole.flac)
execute_process(COMMAND head -c 300000 ${WORK}/whole.flac OUTPUT_FILE "${WORK}/lib/Made Up/cut.flac")
file(WRITE "${WORK}/lib/Made Up/notes.txt" "Not audio.\n")
file(WRITE "${WORK}/lib/Made Up/empty.wav" "")

function(run expect_rc out_pattern err_pattern)
  tool_run("${expect_rc}" "${out_pattern}" "${err_pattern}" - --catalog ${WORK}/catalog.db ${ARGN})
endfunction()

run(0 "added: Made Up \\(3 tracks\\)\n1 albums added, 0 already in the catalog, 3 files skipped"
    "skipped [^\n]*cut.flac: it is (cut short|damaged)[^\n]*\n.*skipped [^\n]*empty.wav.*skipped [^\n]*notes.txt"
    catalog add-audio lib)
run(0 "0 albums added, 1 already in the catalog" "" catalog add-audio lib)
run(0 "track: second\nartist: Unknown Artist\nalbum: Made Up\nposition: (4\\.[5-9]|5\\.[0-4])[0-9]* s" ""
    identify "lib/Made Up/second.wav" --start 5 --length 7)
run(0 "\"match\": true, \"track\": \"third\".*\"position\": (11\\.[5-9]|12\\.[0-4])" ""
    --json identify "lib/Made Up/third.wav" --start 12 --algorithm 3stream --albums)
run(0 "track: first\n.*position: 0\\.000 s" "" identify "lib/Made Up/first.wav" --algorithm file)
run(3 "no match" "" identify unknown.wav --start 3)
run(3 "\\{\"match\": false\\}" "" --json identify unknown.wav --algorithm file)
run(2 "" "raw PCM on standard input needs" identify -)
run(2 "" "give the audio files or folders to add" catalog add-audio)

# The demo's music (scripts/gen_demo_audio.py, as scripts/run-demo makes
# it): added with its tags, and the excerpt the demo shows is found.
get_filename_component(scripts ${GEN} DIRECTORY)
execute_process(COMMAND ${PYTHON} ${scripts}/gen_demo_audio.py ${WORK}/demo RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generating the demo's music: ${err}")
endif()
run(0 "added: Lantern Sketches \\(3 tracks\\)" "" catalog add-audio demo)
run(0 "track: Copper Kites\nartist: The Quelt Demo Ensemble\nalbum: Lantern Sketches\nposition: (7\\.[5-9]|8\\.[0-4])" ""
    identify "demo/Lantern Sketches/02.wav" --start 8 --length 5)
