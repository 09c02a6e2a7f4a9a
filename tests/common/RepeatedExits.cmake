# Runs the child case FILTER of the test program PROGRAM RUNS times in a row, each run a process of its
# own through the Wine runner RUNNER, and checks each run's exit as the host sees it: exit code 0 and
# the case passed. A crash in Wine's native code after the program's own exit ends the runner with
# 128 + the signal's number, which the program's Windows exit code never shows.
#   cmake -DRUNNER=... -DPROGRAM=... -DFILTER=... -DRUNS=n [-DRUN_LIMIT=s] -P RepeatedExits.cmake
# Prints one line per run that went wrong (with its output) and a last line of counts.
cmake_minimum_required(VERSION 3.20)

foreach(variable RUNNER PROGRAM FILTER RUNS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "RepeatedExits: ${variable} is not given")
  endif()
endforeach()
if(NOT DEFINED RUN_LIMIT)
  set(RUN_LIMIT 120)
endif()
# The runner's own bound ends a run whose exit hangs (its exit code is then 124).
set(ENV{UQ_RUN_TIMEOUT} ${RUN_LIMIT})

set(signals 0)
set(hung 0)
set(failed 0)
set(longest 0)
foreach(run RANGE 1 ${RUNS})
  string(TIMESTAMP begun "%s")
  execute_process(COMMAND ${RUNNER} ${PROGRAM} --gtest_color=no --gtest_also_run_disabled_tests
                          --gtest_filter=${FILTER}
                  RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(TIMESTAMP ended "%s")
  math(EXPR took "${ended} - ${begun}")
  if(took GREATER longest)
    set(longest ${took})
  endif()
  set(what "")
  if(NOT code MATCHES "^[0-9]+$")
    # The runner itself was ended ("Segmentation fault" and the like).
    set(what "ended by ${code}")
    math(EXPR signals "${signals} + 1")
  elseif(code EQUAL 124 OR (code EQUAL 137 AND took GREATER_EQUAL RUN_LIMIT))
    # At the limit the runner ends the run (with SIGKILL when it does not end within seconds).
    set(what "did not end within ${RUN_LIMIT} s")
    math(EXPR hung "${hung} + 1")
  elseif(code GREATER_EQUAL 129 AND code LESS_EQUAL 192)
    math(EXPR signal "${code} - 128")
    set(what "ended by signal ${signal}")
    math(EXPR signals "${signals} + 1")
  elseif(NOT code EQUAL 0)
    set(what "exited with ${code}")
    math(EXPR failed "${failed} + 1")
  elseif(NOT output MATCHES "\\[  PASSED  \\] 1 test\\." OR output MATCHES "\\[  FAILED  \\]")
    set(what "exited with 0, but its case did not pass")
    math(EXPR failed "${failed} + 1")
  endif()
  if(what)
    message("[ exit run ${run} ] ${what}:\n${output}")
  endif()
endforeach()

math(EXPR bad "${signals} + ${hung} + ${failed}")
message("[ exit runs ] ${FILTER}: ${RUNS} runs, ${signals} ended by a signal, ${hung} hung, ${failed} failed "
        "otherwise; longest run ${longest} s")
if(bad GREATER 0)
  message(FATAL_ERROR "${bad} of ${RUNS} runs did not exit cleanly")
endif()
