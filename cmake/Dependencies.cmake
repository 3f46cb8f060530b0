# Third-party libraries, all from Debian 12 packages (scripts/deps installs them).
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
find_package(fmt REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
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
endif()
