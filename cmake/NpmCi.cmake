# Copies a folder's node tests (.mjs) with their package-lock into the build tree and
# installs exactly the locked packages there (npm ci), once per change of the lock.
# Run as a script: cmake -DSOURCE=<folder> -DBINARY=<build folder> -DNPM=<npm> -P NpmCi.cmake
file(MAKE_DIRECTORY ${BINARY})
file(GLOB sources ${SOURCE}/*.mjs ${SOURCE}/package.json ${SOURCE}/package-lock.json)
file(COPY ${sources} DESTINATION ${BINARY})
set(stamp ${BINARY}/node_modules/.keldorn-lock)
file(READ ${SOURCE}/package-lock.json lock)
if(EXISTS ${stamp})
  file(READ ${stamp} installed)
endif()
if(NOT EXISTS ${stamp} OR NOT installed STREQUAL lock)
  execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund
                  WORKING_DIRECTORY ${BINARY} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${result})")
  endif()
  file(WRITE ${stamp} "${lock}")
endif()
