# Fails when a file includes another module's internal header: one that lies
# in src/MODULE/ but is not among the public headers MODULE declares (its
# FILE_SET HEADERS). A module's own sources and its tests (tests/MODULE/) may
# include its internals, and so may the fuzz targets (tests/fuzz/), which
# drive whatever a hostile input reaches.
#
# Fails as well when a public header reaches an internal one through what it
# includes, however many headers lie between: whoever includes the public
# header gets the internal one too. The message names the chain.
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
# The project headers `header` includes directly, as "module/name.h".
function(project_includes header out)
  file(STRINGS "${ROOT}/src/${header}" lines REGEX "^#include \"[a-z_]+/[a-z_0-9]+\\.h\"")
  set(found "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    if(EXISTS "${ROOT}/src/${included}")
      list(APPEND found "${included}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Each public header's includes, followed breadth-first; `via_<header>`
# remembers the header that first reached it, to name the chain.
foreach(start IN LISTS public)
  if(NOT EXISTS "${ROOT}/src/${start}")
    continue()
  endif()
  set(queue "${start}")
  set(reached "${start}")
  while(queue)
    list(POP_FRONT queue current)
    project_includes("${current}" included)
    foreach(header IN LISTS included)
      if(header IN_LIST reached)
        continue()
      endif()
      list(APPEND reached "${header}")
      string(MAKE_C_IDENTIFIER "${header}" key)
      set(via_${key} "${current}")
      string(REGEX REPLACE "/.*" "" module "${header}")
      if(module IN_LIST declared AND NOT header IN_LIST public)
        set(chain "${header}")
        set(link "${header}")
        while(NOT link STREQUAL start)
          string(MAKE_C_IDENTIFIER "${link}" key)
          set(link "${via_${key}}")
          set(chain "${link} -> ${chain}")
        endwhile()
        message(SEND_ERROR "public header ${start} reaches ${header}, internal to src/${module}: "
                           "${chain}")
        math(EXPR faults "${faults} + 1")
      else()
        list(APPEND queue "${header}")
      endif()
    endforeach()
  endwhile()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "check-includes: ${faults} include(s) of internal headers")
endif()
message(STATUS "check-includes: every include of another module names a public header, "
               "and no public header reaches an internal one")
