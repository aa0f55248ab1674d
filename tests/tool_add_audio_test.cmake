# Runs `trackfind catalog add-audio` as a user would on synthetic notes
# (scripts/gen_tool_audio.py): tags of every field are read, damaged and
# cut Ogg files are listed and skipped, and the catalog is the same byte
# for byte whether one thread or several decode the files.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/lib/tagged ${WORK}/lib/plain ${WORK}/ogg)
include(${CMAKE_CURRENT_LIST_DIR}/tool_common.cmake)
foreach(seed 1 2 3 4 5 6)
  generate(n${seed}.wav --seconds 12 --seed ${seed})
endforeach()
# Tags as players write them: "2/5" track and disc numbers, a full date,
# an album artist beside the track's artist.
set(tagged -metadata album=Harbour\ Tapes -metadata album_artist=The\ Tide -metadata artist=Guest)
encode(n1.wav lib/tagged/b.flac ${tagged} -metadata title=Second\ Side -metadata track=1/2 -metadata disc=2/2
       -metadata date=2001-05-04)
encode(n2.wav lib/tagged/a.flac ${tagged} -metadata title=Opening -metadata track=1/2 -metadata disc=1/2)
encode(n3.wav lib/tagged/c.mp3 ${tagged} -metadata title=Closing -metadata track=2/2 -metadata disc=1/2 -b:a 128k)
file(COPY_FILE ${WORK}/n4.wav ${WORK}/lib/plain/x.wav)
file(COPY_FILE ${WORK}/n5.wav ${WORK}/lib/plain/y.wav)
encode(n6.wav lib/plain/z.ogg -c:a libvorbis)
# A sound Ogg file, one with a stretch of bytes changed in its middle and
# one cut in half: the decoder plays both on, the framing check does not.
encode(n6.wav ogg/sound.ogg -c:a libvorbis)
execute_process(COMMAND ${PYTHON} -c "import sys
d = open(sys.argv[1], 'rb').read()
h = len(d) // 2
open(sys.argv[2], 'wb').write(d[:h] + bytes(x ^ 0x5A for x in d[h:h + 32]) + d[h + 32:])
open(sys.argv[3], 'wb').write(d[:h])" ${WORK}/ogg/sound.ogg ${WORK}/ogg/damaged.ogg ${WORK}/ogg/cut.ogg
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write the damaged Ogg files")
endif()

function(run expect_rc out_pattern err_pattern catalog)
  tool_run("${expect_rc}" "${out_pattern}" "${err_pattern}" - --catalog ${WORK}/${catalog} ${ARGN})
endfunction()

# The same files on 1, 3 and 16 threads make the same catalog.
foreach(jobs 1 3 16)
  run(0 "added: Harbour Tapes \\(3 tracks\\)\nadded: plain \\(3 tracks\\)\n2 albums added, 0 already in the catalog, 0 files skipped"
      "^$" jobs${jobs}.db catalog add-audio lib --jobs ${jobs})
  file(SHA256 ${WORK}/jobs${jobs}.db digest${jobs})
endforeach()
if(NOT digest1 STREQUAL digest3 OR NOT digest1 STREQUAL digest16)
  message(FATAL_ERROR "the catalog differs with the number of jobs: ${digest1} ${digest3} ${digest16}")
endif()
run(0 "0 albums added, 1 already in the catalog, 0 files skipped" "^$" jobs1.db catalog add-audio lib/plain)

# Album artist over the track's artist, discs and tracks in order, the year.
run(0 "Harbour Tapes - The Tide  year=2001 .* tracks=3  discs=2" "" jobs1.db search --album "harbour tapes")
run(0 "\"title\": \"Opening\", \"artist\": \"The Tide\", \"number\": \"1\".*\"Closing\", [^\n]*\"number\": \"2\".*\"Second Side\", [^\n]*\"number\": \"3\""
    "" jobs1.db --json search --album "harbour tapes" --tracks)

# Damaged and cut Ogg files are skipped with their reason; the sound one
# is added.
run(0 "added: ogg \\(1 tracks\\)\n1 albums added, 0 already in the catalog, 2 files skipped"
    "skipped ogg/cut.ogg: it is cut short \\(its Ogg stream ends without its last page\\)\ntrackfind: skipped ogg/damaged.ogg: it is damaged \\(its Ogg stream has pages that fail their checksum\\)\n$"
    ogg.db catalog add-audio ogg --jobs 2)

# Rows: what standard error says, arguments.
set(bad
  "--jobs '0' is out of range. give a number from 1 to 64|catalog add-audio lib --jobs 0"
  "--jobs '65' is out of range|catalog add-audio lib --jobs 65"
  "--jobs 'many' is not a whole number in decimal digits|catalog add-audio lib --jobs many"
  "--jobs is for add-audio. leave it out|catalog check --jobs 2")
foreach(row ${bad})
  table_row("${row}" message arguments)
  separate_arguments(arguments UNIX_COMMAND "${arguments}")
  run(2 "^$" "${message}" bad.db ${arguments})
endforeach()

# A catalog that is no catalog is refused before any file is decoded.
file(WRITE ${WORK}/notes.db "These are notes, not a catalog; they are long enough to be read as a file header.\n")
run(1 "^$" "^trackfind: opening the catalog failed: [^\n]*not a catalog file[^\n]*\n$" notes.db catalog add-audio lib)
