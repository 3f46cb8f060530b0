#!/bin/sh
# Rewrites old_file.kdb from the disabled writer test of old_file_test.cc. Run it only
# from a checkout whose storage format is the one the fixture is meant to pin.
set -e
here=$(cd "$(dirname "$0")" && pwd)
tests=${1:-$here/../../../build/release/keldorn-txn/keldorn-txn-tests}
KELDORN_OLD_FILE_OUT=$here/old_file.kdb "$tests" --gtest_also_run_disabled_tests \
  --gtest_filter='OldFile.DISABLED_Write'
