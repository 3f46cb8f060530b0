// Full-text search beside SQLite 3.40's FTS5, both on files in a temporary directory,
// over the same 100,000 generated English documents of about 50 words: building the
// index over stored rows (CREATE INDEX ... USING fts against FTS5's 'rebuild' of an
// external-content table), row-by-row INSERT into an indexed table in one transaction,
// and 1000 ranked top-10 searches of 2 or 3 terms (@@ with ts_rank over a stored
// tsvector column against MATCH ... ORDER BY rank, and against PostgreSQL 15's GIN
// index with @@ and ts_rank). The database files' sizes after the build are reported as
// counters. SQLite runs prepared statements, journal_mode=WAL, synchronous=FULL.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/postgres_timing.h"
#include "bench/sql_bench_databases.h"
#include "keldorn-sql/fts/to_tsvector.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace sql_fts_bench {

using namespace keldorn;
using namespace keldorn::sql;
using keldorn::bench::OurDatabase;
using keldorn::bench::SqliteDatabase;

// FTS_BENCH_DOCUMENTS sets a smaller corpus, for a profile under callgrind.
int document_count() {
  // The value goes through atoi, so "5000" gives 5,000 documents and text that is not a number
  // gives 0.
  const char* v = std::getenv("FTS_BENCH_DOCUMENTS");
  return v != nullptr ? std::atoi(v) : 100'000;
}
// Set once at program start; every benchmark here, the PostgreSQL one included, uses this same
// count.
const int kDocuments = document_count();
constexpr int kWordsPerDocument = 50;
constexpr int kSearches = 1000;

// 2000 pseudo-words drawn with a Zipf-like skew, so common words have long posting
// lists and rare ones short.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
    const char* syllables[] = {"ka",  "lo",  "mi",  "ren", "tas", "vor", "pel", "dun",
                               "sha", "quo", "bri", "zem", "tor", "fal", "gin", "hux"};
    // Treats i as base-16 digits, lowest first, each picking a syllable: 0 gives "kaka", 17 gives
    // "lolo". Each pass adds one word, so i stops at 2000.
    for (int i = 0; out.size() < 2000; ++i) {
      std::string w = syllables[i % 16];
      w += syllables[(i / 16) % 16];
      // From 256 on, two digits would repeat earlier words, so a third is added: 256 gives
      // "kakalo".
      if (i >= 256) w += syllables[(i / 256) % 16];
      out.push_back(w);
    }
    return out;
  }();
  return words;
}

// Cubing a uniform u crowds the draws towards index 0. With n = 2000, u = 0.5 gives 2000 * 0.125 =
// 250, so half of all draws land in the first 250 words, and index 0 alone takes about 8% (the
// cube root of 1/2000). The modulo keeps the result below n even if u comes out as 1.0; n must not
// be zero.
std::size_t skewed(std::mt19937& random, std::size_t n) {
  const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
  return static_cast<std::size_t>(static_cast<double>(n) * u * u * u) % n;
}

// Generated on the first call and then shared, so every engine indexes identical text. The fixed
// seed repeats the corpus from run to run, but the standard does not fix the algorithm of
// uniform_real_distribution, so another standard library may produce different documents. Callers
// fetch it before the loop or while the clock is paused, which keeps generation out of the
// timings.
const std::vector<std::string>& documents() {
  static const std::vector<std::string> docs = [] {
    std::mt19937 random(50);
    const auto& words = vocabulary();
    std::vector<std::string> out;
    out.reserve(kDocuments);
    for (int d = 0; d < kDocuments; ++d) {
      std::string doc;
      for (int w = 0; w < kWordsPerDocument; ++w) {
        // Puts a full stop before words 11, 22, 33 and 44, which splits the 50 words into five
        // sentences.
        if (w > 0) doc += w % 11 == 0 ? ". " : " ";
        doc += words[skewed(random, words.size())];
      }
      out.push_back(std::move(doc));
    }
    return out;
  }();
  return docs;
}

// Two or three terms of middling frequency: "a & b" for us, "a AND b" for FTS5.
std::vector<std::vector<std::string>> search_terms() {
  // A generator of its own with a fixed seed: each engine's benchmark calls this function anew and
  // gets the same searches.
  std::mt19937 random(18105);
  const auto& words = vocabulary();
  std::vector<std::vector<std::string>> out;
  for (int q = 0; q < kSearches; ++q) {
    std::vector<std::string> terms;
    // Even searches have two terms and odd ones three, 500 of each.
    const int n = 2 + q % 2;
    // Picks evenly among the 200 lowest indices. By the cubic skew these make up about 46% of the
    // words in the documents (the cube root of 200/2000), so the terms do find matches. A search
    // may draw the same term twice.
    for (int t = 0; t < n; ++t) terms.push_back(words[random() % 200]);
    out.push_back(std::move(terms));
  }
  return out;
}

std::string joined(const std::vector<std::string>& terms, const char* op) {
  std::string out;
  // The operator goes only between terms: {"kalo", "mika"} with " & " gives "kalo & mika".
  for (const auto& t : terms) out += (out.empty() ? "" : op) + t;
  return out;
}

// Adds the write-ahead log to the main file, since freshly written pages may still be there. The
// error_code overload does not throw, so a file that does not exist simply adds nothing.
std::uint64_t file_bytes(const std::string& path) {
  std::error_code ignored;
  std::uint64_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    const auto size = std::filesystem::file_size(path + suffix, ignored);
    if (!ignored) total += size;
  }
  return total;
}

void our_documents(OurDatabase& d) {
  d.exec("CREATE TABLE docs (id INTEGER PRIMARY KEY, body TEXT)");
  const auto& docs = documents();
  // The id doubles as the index into documents(), so both engines store the same text under the
  // same key.
  d.seed("docs", kDocuments, [&](std::int64_t id) {
    return Row{Value::integer(id), Value::text(docs[static_cast<std::size_t>(id)])};
  });
}

void sqlite_documents(SqliteDatabase& d) {
  d.exec("CREATE TABLE docs (id INTEGER PRIMARY KEY, body TEXT)");
  const auto& docs = documents();
  d.exec("BEGIN");
  bench::sqlite_seed(d.db, "docs", kDocuments, [&](std::int64_t id) {
    return Row{Value::integer(id), Value::text(docs[static_cast<std::size_t>(id)])};
  });
  d.exec("COMMIT");
}

void BM_FtsCreateIndex(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    OurDatabase d;
    our_documents(d);
    // Taken after the rows are stored, so the difference below is the growth caused by the index
    // alone.
    const std::uint64_t before = file_bytes(d.dir.file("bench.db"));
    state.ResumeTiming();
    d.exec("CREATE INDEX docs_body ON docs USING fts (body)");
    state.PauseTiming();
    state.counters["index_bytes"] =
        static_cast<double>(file_bytes(d.dir.file("bench.db")) - before);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_FtsCreateIndex)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SqliteFts5Rebuild(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    SqliteDatabase d;
    sqlite_documents(d);
    // Moves the loaded rows from the log into the main file and empties the log. Otherwise the
    // starting size would include log bytes that vanish later, and the index would seem smaller.
    d.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const std::uint64_t before = file_bytes(d.dir.file("bench.sqlite"));
    state.ResumeTiming();
    // With content='docs' the FTS5 table keeps no copy of the text and reads it from docs by id.
    // It starts with an empty index, which the 'rebuild' below fills, so both statements are
    // timed.
    d.exec("CREATE VIRTUAL TABLE fts USING fts5(body, content='docs', content_rowid='id')");
    d.exec("INSERT INTO fts(fts) VALUES('rebuild')");
    state.PauseTiming();
    // Checkpointed again so that pages are not counted in both the log and the main file. The
    // clock is already paused, so this adds nothing to the build time.
    d.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    state.counters["index_bytes"] =
        static_cast<double>(file_bytes(d.dir.file("bench.sqlite")) - before);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_SqliteFts5Rebuild)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FtsInsertRows(benchmark::State& state) {
  const auto& docs = documents();
  for (auto _ : state) {
    state.PauseTiming();
    OurDatabase d;
    d.exec("CREATE TABLE docs (id INTEGER PRIMARY KEY, body TEXT)");
    // The index is created while the table is empty, so every INSERT below has to maintain it.
    d.exec("CREATE INDEX docs_body ON docs USING fts (body)");
    state.ResumeTiming();
    d.exec("BEGIN");
    for (int i = 0; i < kDocuments; ++i) {
      d.exec("INSERT INTO docs VALUES ($1, $2)",
             {Value::integer(i), Value::text(docs[static_cast<std::size_t>(i)])});
    }
    d.exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_FtsInsertRows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SqliteFts5InsertRows(benchmark::State& state) {
  const auto& docs = documents();
  for (auto _ : state) {
    state.PauseTiming();
    SqliteDatabase d;
    // Here FTS5 stores the text itself, so one insert writes both the row and its index entries,
    // as on our side.
    d.exec("CREATE VIRTUAL TABLE docs USING fts5(body)");
    sqlite3_stmt* insert = d.prepare("INSERT INTO docs(rowid, body) VALUES (?1, ?2)");
    state.ResumeTiming();
    d.exec("BEGIN");
    for (int i = 0; i < kDocuments; ++i) {
      const std::string& doc = docs[static_cast<std::size_t>(i)];
      sqlite3_bind_int64(insert, 1, i);
      // SQLITE_STATIC skips the copy; this is valid because the text lives in the static vector
      // behind documents(), which outlives the statement.
      sqlite3_bind_text(insert, 2, doc.data(), static_cast<int>(doc.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    d.exec("COMMIT");
    // Must come before d goes out of scope, as a connection with an open statement cannot close
    // cleanly.
    sqlite3_finalize(insert);
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_SqliteFts5InsertRows)->Unit(benchmark::kMillisecond)->Iterations(1);

// to_tsvector of every document, as a search of a table without an fts index computes
// it for each row.
void BM_FtsToTsVector(benchmark::State& state) {
  const auto& docs = documents();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const std::string& doc : docs) {
      auto v = eval_to_tsvector(TextSearchConfig::English, doc, nullptr);
      if (!v) std::abort();
      // Summing the sizes gives every vector a use, so the compiler cannot drop the conversions.
      bytes += v->bytes().size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_FtsToTsVector)->Unit(benchmark::kMillisecond)->Iterations(1);

// Loading and indexing happen once, ahead of the loop, so only the searches are timed. The
// tsvector is stored with each row so that ranking reads v and need not convert body again.
void BM_FtsRankedTop10(benchmark::State& state) {
  OurDatabase d;
  d.exec("CREATE TABLE docs (id INTEGER PRIMARY KEY, body TEXT, v TSVECTOR)");
  const auto& docs = documents();
  d.seed("docs", kDocuments, [&](std::int64_t id) {
    const std::string& body = docs[static_cast<std::size_t>(id)];
    auto v = eval_to_tsvector(TextSearchConfig::English, body, nullptr);
    if (!v) std::abort();
    return Row{Value::integer(id), Value::text(body), std::move(*v)};
  });
  d.exec("CREATE INDEX docs_v ON docs USING fts (v)");
  const auto searches = search_terms();
  for (auto _ : state) {
    for (const auto& terms : searches) {
      // The single parameter serves both the match and the ranking, which keeps the two on the
      // same query. The text is handed over on every search, where the FTS5 run reuses a prepared
      // statement.
      d.exec(
          "SELECT id FROM docs WHERE v @@ to_tsquery('english', $1) ORDER BY "
          "ts_rank(v, to_tsquery('english', $1)) DESC LIMIT 10",
          {Value::text(joined(terms, " & "))});
    }
  }
  state.SetItemsProcessed(state.iterations() * kSearches);
}
BENCHMARK(BM_FtsRankedTop10)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SqliteFts5RankedTop10(benchmark::State& state) {
  SqliteDatabase d;
  d.exec("CREATE VIRTUAL TABLE docs USING fts5(body)");
  const auto& docs = documents();
  sqlite3_stmt* insert = d.prepare("INSERT INTO docs(rowid, body) VALUES (?1, ?2)");
  d.exec("BEGIN");
  for (int i = 0; i < kDocuments; ++i) {
    const std::string& doc = docs[static_cast<std::size_t>(i)];
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_text(insert, 2, doc.data(), static_cast<int>(doc.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  d.exec("COMMIT");
  sqlite3_finalize(insert);
  // FTS5's rank is lower for better matches, so the plain ascending order puts the best first,
  // where ts_rank needs DESC.
  sqlite3_stmt* search =
      d.prepare("SELECT rowid FROM docs WHERE docs MATCH ?1 ORDER BY rank LIMIT 10");
  const auto searches = search_terms();
  for (auto _ : state) {
    for (const auto& terms : searches) {
      const std::string query = joined(terms, " AND ");
      // No copy is needed, because query lives until after the reset below.
      sqlite3_bind_text(search, 1, query.data(), static_cast<int>(query.size()), SQLITE_STATIC);
      // The result is produced by stepping, so all rows are drawn, although their values are not
      // read.
      while (sqlite3_step(search) == SQLITE_ROW) {
      }
      // Without the reset, binding the next query would fail on a statement still in use.
      sqlite3_reset(search);
    }
  }
  sqlite3_finalize(search);
  state.SetItemsProcessed(state.iterations() * kSearches);
}
BENCHMARK(BM_SqliteFts5RankedTop10)->Unit(benchmark::kMillisecond)->Iterations(1);

// PostgreSQL's GIN index over the same documents' tsvectors: the 1000 searches run as
// one statement, each a lateral top-10 by ts_rank, so the best run's time covers 1000
// searches in one backend with no round trip between them.
void BM_PostgresRankedTop10(benchmark::State& state) {
  // A static initialiser, so the load and measurement happen once even if the library calls this
  // function again. It holds either the milliseconds or the reason there are none.
  static const std::expected<double, std::string> millis = [] {
    std::string load =
        "CREATE TABLE docs (id integer PRIMARY KEY, body text);\nCOPY docs FROM STDIN;\n";
    const auto& docs = documents();
    // COPY's text format separates columns by tabs and rows by newlines. The documents hold only
    // lower-case letters, spaces and full stops, so nothing needs escaping.
    for (int i = 0; i < kDocuments; ++i)
      load += fmt::format("{}\t{}\n", i, docs[static_cast<std::size_t>(i)]);
    // The backslash and full stop end the COPY data. The vectors are computed before the index is
    // created, so the index is built over finished rows.
    load +=
        "\\.\nALTER TABLE docs ADD COLUMN v tsvector;\n"
        "UPDATE docs SET v = to_tsvector('english', body);\n"
        "CREATE INDEX docs_v ON docs USING gin (v);\n"
        "CREATE TABLE searches (n integer, query text);\nCOPY searches FROM STDIN;\n";
    const auto searches = search_terms();
    for (std::size_t q = 0; q < searches.size(); ++q) {
      load += fmt::format("{}\t{}\n", q, joined(searches[q], " & "));
    }
    // The UPDATE left a dead version of every row; VACUUM clears these and ANALYZE gives the
    // planner statistics before the searches run.
    load += "\\.\nVACUUM ANALYZE docs;\nVACUUM ANALYZE searches;\n";
    // LATERAL runs the subquery once per search row, so LIMIT 10 applies to each search, not to
    // the whole. The outer count reduces the output to a single row.
    return keldorn::bench::postgres_best_millis(
        load,
        "SELECT count(*) FROM searches s, LATERAL (SELECT id FROM docs WHERE v @@ "
        "to_tsquery('english', s.query) ORDER BY ts_rank(v, to_tsquery('english', s.query)) "
        "DESC LIMIT 10) top");
  }();
  // With no measurement the benchmark is reported as skipped with the reason, and the others still
  // run.
  if (!millis) {
    state.SkipWithError(("PostgreSQL 15 not measured: " + millis.error()).c_str());
    return;
  }
  // The loop does no work: it hands over the time already measured, in seconds, so 250 ms becomes
  // 0.25. This takes effect through UseManualTime in the registration below.
  for (auto _ : state) state.SetIterationTime(*millis / 1000.0);
  state.SetItemsProcessed(state.iterations() * kSearches);
}
BENCHMARK(BM_PostgresRankedTop10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace sql_fts_bench
}  // namespace
