# Runs one libFuzzer target for a bounded time: a fresh corpus directory (new inputs go
# there) plus the committed seeds. A crash, leak or time-out input is copied into the
# regressions directory of the target and the test fails.
# Variables: TARGET, WORK, SEEDS, REGRESSIONS, SECONDS.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
set(corpora ${WORK}/corpus)
if(EXISTS ${SEEDS})
  list(APPEND corpora ${SEEDS})
endif()
execute_process(
  COMMAND ${TARGET} -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1
          -artifact_prefix=${WORK}/artifacts/ ${corpora}
  RESULT_VARIABLE result)
# Slow-unit reports are not failures; crashes, leaks, time-outs and out-of-memory are.
file(GLOB found ${WORK}/artifacts/crash-* ${WORK}/artifacts/leak-* ${WORK}/artifacts/timeout-*
     ${WORK}/artifacts/oom-*)
if(found)
  file(MAKE_DIRECTORY ${REGRESSIONS})
  file(COPY ${found} DESTINATION ${REGRESSIONS})
endif()
if(NOT result EQUAL 0 OR found)
  message(FATAL_ERROR "fuzzing found a failure (exit ${result}); inputs copied to ${REGRESSIONS}")
endif()
