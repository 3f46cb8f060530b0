/*
 * Gives each thread one scratch, made on its first call.
 */
#include "keldorn-sql/executor/write/insert_scratch.h"

namespace keldorn::sql {

ThreadInsertScratch& thread_insert_scratch() {
  thread_local ThreadInsertScratch state;
  return state;
}

}  // namespace keldorn::sql
