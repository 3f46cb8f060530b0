# Test files that keldorn_batches compiles alone, by their paths from the
# repository root. Each defines at file scope a name that a file before it in its batch
# defines differently (a table, a fixture schema, a case struct or a helper of the same
# name and another meaning), so the two cannot share one translation unit. Helpers that
# were the same everywhere live in the folders' shared test headers instead.
set(KELDORN_UNBATCHED_TESTS
  platform/tests/stream_test.cc
  keldorn-buffer/tests/descent_bounds_test.cc
  keldorn-txn/tests/commit_test.cc
  keldorn-txn/tests/file_header_test.cc
  keldorn/tests/key_erasure_test.cc
  keldorn-sql/conversions/tests/value_json_test.cc
  keldorn-sql/datetime/tests/zone_table_rows_test.cc
  keldorn-sql/encoding/tests/key_property_test.cc
  keldorn-sql/eval/tests/json_path_operators_test.cc
  keldorn-sql/eval/functions/tests/fulltext_functions_test.cc
  keldorn-sql/eval/functions/tests/string_functions_test.cc
  keldorn-sql/executor/tests/ann_topk_test.cc
  keldorn-sql/executor/tests/ddl_create_table_test.cc
  keldorn-sql/executor/tests/ddl_drop_index_test.cc
  keldorn-sql/executor/tests/ddl_drop_truncate_test.cc
  keldorn-sql/executor/tests/ddl_test_support.cc
  keldorn-sql/executor/tests/insert_keys_test.cc
  keldorn-sql/executor/tests/point_lookup_test.cc
  keldorn-sql/executor/tests/sort_rows_test.cc
  keldorn-sql/executor/tests/subquery_memory_corpus_test.cc
  keldorn-sql/executor/tests/subquery_write_test.cc
  keldorn-sql/fts/tests/tsquery_builders_test.cc
  keldorn-sql/fts/tests/tsquery_match_test.cc
  keldorn-sql/fts/tests/tsquery_test.cc
  keldorn-sql/json/tests/json_set_returning_test.cc
  keldorn-sql/json/tests/json_strip_nulls_test.cc
  keldorn-sql/json/tests/jsonb_test.cc
  keldorn-sql/planner/tests/vector_plan_test.cc
  keldorn-sql/tests/postgres_ddl_comparison_test.cc
  keldorn-sql/tests/postgres_foreign_key_comparison_test.cc
  keldorn-sql/tests/postgres_fts_comparison_test.cc
  keldorn-sql/tests/postgres_json_comparison_test.cc
  keldorn-sql/tests/postgres_jsonpath_comparison_test.cc
  keldorn-mem/models/tests/weight_source_test.cc
  keldorn-mem/plaintext/tests/recall_candidate_query_test.cc
  keldorn-mem/recall/tests/sealed_recall_test.cc
  keldorn-mem/writes/tests/small_writes_test.cc
  keldorn-mem/writes/tests/write_crash_test.cc
)
