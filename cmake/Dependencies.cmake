# Third-party libraries, all from Debian 12 packages (scripts/deps installs them).
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
find_package(fmt REQUIRED)
find_package(Threads REQUIRED)
# Howard Hinnant's date/tz over the system's IANA zone files (Debian's tzdata).
find_package(date REQUIRED)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
# oneTBB: the work-stealing pool behind parallel index builds.
find_package(TBB REQUIRED)
# libcurl for model downloads over HTTPS; Oniguruma and ICU for the tokenizer;
# RE2 for regular expressions whose run time must stay linear.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ONIGURUMA REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# libstemmer (Snowball) for the English stemmer of full-text search; Debian ships it
# without a pkg-config file.
find_path(STEMMER_INCLUDE_DIR libstemmer.h REQUIRED)
find_library(STEMMER_LIBRARY NAMES stemmer REQUIRED)
add_library(Stemmer::stemmer UNKNOWN IMPORTED)
set_target_properties(Stemmer::stemmer PROPERTIES IMPORTED_LOCATION ${STEMMER_LIBRARY}
                                                  INTERFACE_INCLUDE_DIRECTORIES ${STEMMER_INCLUDE_DIR})
# OpenBLAS for the matrix products of the transformer encoder (Debian's pthreads or
# OpenMP build, whichever the alternatives point at; the encoder runs it single-threaded).
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)

# libcurl and OpenBLAS are opened where they are first used (platform/shared_library.h)
# rather than linked, so the program is built against their headers and told the
# soname to open: the one the linker would have recorded.
function(keldorn_soname out library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE dump
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT dump MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "cannot read the soname of ${library}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
keldorn_soname(CURL_SONAME ${CURL_LINK_LIBRARIES})
keldorn_soname(OPENBLAS_SONAME ${OPENBLAS_LINK_LIBRARIES})
if(KELDORN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KELDORN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  # LMDB, the closest peer of the B+tree (copy-on-write pages, two meta pages), for the
  # side-by-side benchmarks.
  pkg_check_modules(LMDB REQUIRED IMPORTED_TARGET lmdb)
  # SQLite in WAL mode, the peer for small durable transactions.
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  # JSON peers: simdjson (fastest reader) and nlohmann-json (the common choice).
  pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
  find_package(nlohmann_json 3.11 REQUIRED)
  # PostgreSQL's own parser, the peer of the SQL front end (static library, no .pc).
  find_library(PG_QUERY_LIBRARY NAMES libpg_query.a pg_query REQUIRED)
  # Vector search peers: hnswlib (header-only) and FAISS.
  find_path(HNSWLIB_INCLUDE_DIR hnswlib/hnswlib.h REQUIRED)
  find_package(OpenMP REQUIRED)
  find_package(faiss REQUIRED)
endif()
