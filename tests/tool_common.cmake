# Helpers the tool tests share. They read WORK (the test's scratch folder),
# TOOL (the trackfind program), DEMO (the demo catalog), PYTHON and GEN (scripts/gen_tool_audio.py)
# and FFMPEG as the test was given them.

# generate(NAME ARGS...): synthetic notes into ${WORK}/NAME, ARGS passed to
# the generator (--seconds, --seed, --raw, ...).
function(generate name)
  execute_process(COMMAND ${PYTHON} ${GEN} ${WORK}/${name} ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "generating ${name}: ${err}")
  endif()
endfunction()

# encode(FROM TO ARGS...): ${WORK}/FROM encoded by ffmpeg into ${WORK}/TO,
# ARGS being the output's options (codec, tags, bit rate).
function(encode from to)
  execute_process(COMMAND ${FFMPEG} -nostdin -loglevel error -y -i ${WORK}/${from} ${ARGN} ${WORK}/${to}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "encoding ${to}: ${err}")
  endif()
endfunction()

# tool_run(RC OUT_PATTERN ERR_PATTERN INPUT ARGS...): runs the tool with ARGS
# in ${WORK}, INPUT on standard input ("-" for none), and checks the exit
# status and both streams. Every run is bounded: a hang fails the test.
function(tool_run expect_rc out_pattern err_pattern input)
  set(stdin)
  set(shown "")
  if(NOT input STREQUAL "-")
    set(stdin INPUT_FILE ${input})
    set(shown " <${input}")
  endif()
  execute_process(COMMAND ${TOOL} ${ARGN} ${stdin} TIMEOUT 120 WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL expect_rc)
    message(FATAL_ERROR "trackfind ${ARGN}${shown}: exit ${rc}, expected ${expect_rc}\n${out}${err}")
  endif()
  if(NOT out MATCHES "${out_pattern}")
    message(FATAL_ERROR "trackfind ${ARGN}${shown}: standard output does not match '${out_pattern}':\n${out}")
  endif()
  if(NOT err MATCHES "${err_pattern}")
    message(FATAL_ERROR "trackfind ${ARGN}${shown}: standard error does not match '${err_pattern}':\n${err}")
  endif()
endfunction()

# tool_case(NAME EXPECT_RC OUT_PATTERN ERR_PATTERN ARGS...): runs the tool
# with ARGS and checks the exit status and both streams, naming the case
# NAME in a failure.
function(tool_case name expect_rc out_pattern err_pattern)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "${name}: trackfind ${ARGN}: exit ${rc}, expected ${expect_rc}\n${out}${err}")
  endif()
  if(NOT "${out}" MATCHES "${out_pattern}")
    message(FATAL_ERROR "${name}: standard output does not match '${out_pattern}':\n${out}")
  endif()
  if(NOT "${err}" MATCHES "${err_pattern}")
    message(FATAL_ERROR "${name}: standard error does not match '${err_pattern}':\n${err}")
  endif()
endfunction()

# import_demo(CATALOG): the demo catalog (DEMO) imported into CATALOG.
function(import_demo catalog)
  execute_process(COMMAND ${TOOL} --catalog ${catalog} catalog import ${DEMO} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "importing the demo catalog: exit ${rc}")
  endif()
endfunction()

# table_row(ROW NAMES...): a row of a case table, its fields separated by
# "|", into the caller's variables NAMES in order.
function(table_row row)
  string(REPLACE "|" ";" fields "${row}")
  set(i 0)
  foreach(name ${ARGN})
    list(GET fields ${i} value)
    set(${name} "${value}" PARENT_SCOPE)
    math(EXPR i "${i} + 1")
  endforeach()
endfunction()
