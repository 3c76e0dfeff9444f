# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one fuzz target as a test: from an emptied scratch corpus plus the saved one, so that a
# run never depends on what an earlier run found. Arguments: FUZZER, SCRATCH, CORPUS, ARTIFACTS
# and OPTIONS (a list of libFuzzer flags).
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH} ${ARTIFACTS})
separate_arguments(flags UNIX_COMMAND "${OPTIONS}")
execute_process(COMMAND ${FUZZER} ${flags} -artifact_prefix=${ARTIFACTS}/ ${SCRATCH} ${CORPUS}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the failing input is in ${ARTIFACTS}")
endif()
