# The include check of a layered component (CheckModuleIncludes.cmake) over fixture
# folders written here, run as the build runs it: an include of a folder the layer may
# use passes, an include of a folder above it fails the check with the file and the line
# named, wherever below the layer's folder the file sits, unless the header is one of
# those listed one by one; test files are not checked.
#   -DCHECK=<CheckModuleIncludes.cmake> -DCOMPONENT=<component folder>
#   -DMODULE=<a layer> -DALLOWED=<its reach, a,b,...> -DABOVE=<a folder above the layer>
#   -DBELOW=<a folder it may use> -DWORK=<scratch folder>
cmake_minimum_required(VERSION 3.25)

# Headers of the folder above that the check is told the layer may include one by one.
set(listed ${ABOVE}/listed.h)

# name | file below the layer's folder | included header | expected: pass or refuse
set(cases
  "below|probe.h|${BELOW}/probe.h|pass"
  "above_in_header|probe.h|${ABOVE}/probe.h|refuse"
  "above_in_nested_source|deeper/probe.cc|${ABOVE}/probe.h|refuse"
  "above_in_test|tests/probe_test.cc|${ABOVE}/probe.h|pass"
  "above_listed|probe.cc|${ABOVE}/listed.h|pass"
  "above_beside_listed|probe.cc|${ABOVE}/listed_not.h|refuse")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 included)
  list(GET fields 3 expected)
  set(root ${WORK}/${name})
  file(REMOVE_RECURSE ${root})
  set(line "#include \"${COMPONENT}/${included}\"")
  file(WRITE ${root}/${MODULE}/${file} "#pragma once\n${line}\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DCOMPONENT=${COMPONENT} -DMODULE=${MODULE} -DDIR=${root}/${MODULE}
            -DALLOWED=${ALLOWED} -DHEADERS=${listed} -DSTAMP=${root}/stamp -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(said "${out}${err}")
  if(expected STREQUAL "pass")
    if(NOT result EQUAL 0 OR NOT EXISTS ${root}/stamp)
      string(APPEND failures "\n  ${name}: refused an allowed include:\n${said}")
    endif()
  else()
    string(FIND "${said}" "${MODULE}/${file}: ${line}" named)
    if(result EQUAL 0 OR EXISTS ${root}/stamp)
      string(APPEND failures "\n  ${name}: let an include of ${included} through")
    elseif(named EQUAL -1)
      string(APPEND failures "\n  ${name}: refused without naming ${MODULE}/${file}:\n${said}")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "include check:${failures}")
endif()
