# Test files that keldorn_batches compiles alone, by their paths from the
# repository root. Each defines at file scope a name that a file before it in its batch
# defines differently (a table, a fixture schema, a case struct or a helper of the same
# name and another meaning), so the two cannot share one translation unit. A test file
# keeps such names apart by nesting its anonymous namespace's contents in a namespace
# named after the file; helpers that were the same everywhere live in the folders'
# shared test headers instead.
set(KELDORN_UNBATCHED_TESTS
)
