# Run by the build before a keldorn-sql module compiles (cmake -P): fails when a
# header or source of the module includes a keldorn-sql module outside ALLOWED, the
# module itself and every module it links, so an include against the layer order
# stops the build instead of compiling through the shared include root.
#   -DMODULE=<name> -DDIR=<module folder> -DALLOWED=<a,b,...> -DSTAMP=<file to touch>
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE files ${DIR}/*.h ${DIR}/*.cc)
list(FILTER files EXCLUDE REGEX "/tests/")
string(REPLACE "," ";" allowed "${ALLOWED}")
set(violations "")
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^#include \"keldorn-sql/[a-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "^#include \"keldorn-sql/([a-z_]+)/" _ "${line}")
    if(NOT CMAKE_MATCH_1 IN_LIST allowed)
      file(RELATIVE_PATH shown ${DIR}/.. ${file})
      string(APPEND violations "\n  ${shown}: ${line}")
    endif()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "keldorn-sql module '${MODULE}' includes modules it does not link "
                      "(it may use: ${ALLOWED}):${violations}")
endif()
file(TOUCH ${STAMP})
