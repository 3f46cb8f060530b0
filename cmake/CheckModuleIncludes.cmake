# Run by the build before a module of a layered component compiles (cmake -P): fails
# when a header or source of the module includes a folder of the component outside
# ALLOWED, the module itself and every module it may use, so an include against the
# layer order stops the build instead of compiling through the shared include root.
# A caller above the component passes the component's public headers as HEADERS: those
# it may include one by one from folders it may not use whole.
#   -DCOMPONENT=<component folder, keldorn-sql when not given> -DMODULE=<name>
#   -DDIR=<module folder> -DALLOWED=<a,b,...> [-DHEADERS=<folder/name.h,...>]
#   -DSTAMP=<file to touch>
cmake_minimum_required(VERSION 3.25)
if(NOT COMPONENT)
  set(COMPONENT keldorn-sql)
endif()
file(GLOB_RECURSE files ${DIR}/*.h ${DIR}/*.cc)
list(FILTER files EXCLUDE REGEX "/tests/")
string(REPLACE "," ";" allowed "${ALLOWED}")
string(REPLACE "," ";" headers "${HEADERS}")
set(violations "")
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^#include \"${COMPONENT}/[a-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "^#include \"${COMPONENT}/(([a-z_]+)/[^\"]+)\"" _ "${line}")
    if(NOT CMAKE_MATCH_2 IN_LIST allowed AND NOT CMAKE_MATCH_1 IN_LIST headers)
      file(RELATIVE_PATH shown ${DIR}/.. ${file})
      string(APPEND violations "\n  ${shown}: ${line}")
    endif()
  endforeach()
endforeach()
if(violations)
  if(headers)
    list(LENGTH headers count)
    set(also " and ${count} public headers")
  endif()
  message(FATAL_ERROR "${COMPONENT} module '${MODULE}' includes modules it does not use "
                      "(it may use: ${ALLOWED}${also}):${violations}")
endif()
file(TOUCH ${STAMP})
