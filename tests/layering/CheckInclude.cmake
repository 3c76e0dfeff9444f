# SPDX-License-Identifier: GPL-3.0-or-later
# Compiles a probe that includes HEADER ("x/y.h", or <Y> for a system header) with the given
# include folders and definitions ('|'-separated), syntax only. EXPECT is "compiles", or
# "fails" when the header must not be found.
file(MAKE_DIRECTORY ${SCRATCH})
set(probe ${SCRATCH}/Probe.cpp)
if(HEADER MATCHES "^<")
  file(WRITE ${probe} "#include ${HEADER}\n")
  string(REGEX REPLACE "^<(.*)>$" "\\1" name "${HEADER}")
else()
  file(WRITE ${probe} "#include \"${HEADER}\"\n")
  set(name "${HEADER}")
endif()

set(arguments -std=c++20 -fsyntax-only -fPIC)
string(REPLACE "|" ";" includes "${INCLUDES}")
foreach(folder IN LISTS includes)
  list(APPEND arguments -I${folder})
endforeach()
string(REPLACE "|" ";" defines "${DEFINES}")
foreach(definition IN LISTS defines)
  list(APPEND arguments -D${definition})
endforeach()

execute_process(COMMAND ${COMPILER} ${arguments} ${probe} RESULT_VARIABLE result
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "compiles")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${HEADER} should compile here:\n${output}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "${HEADER} compiled, but this layer must not see it")
else()
  # The failure must be the missing header (GCC, then clang wording), not some other error.
  string(FIND "${output}" "${name}: No such file or directory" gcc)
  string(FIND "${output}" "'${name}' file not found" clang)
  if(gcc EQUAL -1 AND clang EQUAL -1)
    message(FATAL_ERROR "${HEADER} failed for another reason than being out of sight:\n${output}")
  endif()
  message(STATUS "${HEADER} is out of this layer's sight, as it must be")
endif()
