# Fails when a file includes another module's internal header: one that lies
# in src/MODULE/ but is not among the public headers MODULE declares (its
# FILE_SET HEADERS). A module's own sources and its tests (tests/MODULE/) may
# include its internals, and so may the fuzz targets (tests/fuzz/), which
# drive whatever a hostile input reaches.
#
#   cmake -DROOT=<source dir> -DPUBLIC_LIST=<file> -P tools/check-includes.cmake
#
# PUBLIC_LIST, written at configure time, holds lines "module" (a module that
# declares its headers) and "module/header.h" (a public header).
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${PUBLIC_LIST}")
  message(FATAL_ERROR "check-includes: no list of public headers at ${PUBLIC_LIST}")
endif()
file(STRINGS "${PUBLIC_LIST}" entries)
set(declared "")
set(public "")
foreach(entry IN LISTS entries)
  if(entry MATCHES "/")
    list(APPEND public "${entry}")
  else()
    list(APPEND declared "${entry}")
  endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/src/*.h" "${ROOT}/src/*.cpp"
     "${ROOT}/tests/*.h" "${ROOT}/tests/*.cpp" "${ROOT}/bench/*.h" "${ROOT}/bench/*.cpp")
set(faults 0)
foreach(source IN LISTS sources)
  file(STRINGS "${ROOT}/${source}" includes REGEX "^#include \"[a-z_]+/[a-z_0-9]+\\.h\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    string(REGEX REPLACE "/.*" "" module "${header}")
    if(NOT module IN_LIST declared OR NOT EXISTS "${ROOT}/src/${header}")
      continue()
    endif()
    if(source MATCHES "^(src|tests)/${module}/" OR source MATCHES "^tests/fuzz/"
       OR header IN_LIST public)
      continue()
    endif()
    message(SEND_ERROR "${source} includes ${header}, internal to src/${module}")
    math(EXPR faults "${faults} + 1")
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "check-includes: ${faults} include(s) of internal headers")
endif()
message(STATUS "check-includes: every include of another module names a public header")
