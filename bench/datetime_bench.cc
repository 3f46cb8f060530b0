// Reading and rendering TIMESTAMP texts, and EXTRACT / DATE_TRUNC, beside SQLite's
// julianday()/strftime() on the same texts and values, with Hinnant's date::parse of
// one fixed format as the floor of what reading can cost. Each iteration handles
// 100,000 items; items/s gives the rate.
#include <benchmark/benchmark.h>
#include <date/date.h>
#include <sqlite3.h>

#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "keldorn-sql/datetime/date_truncation.h"
#include "keldorn-sql/datetime/datetime_literals.h"
#include "keldorn-sql/datetime/datetime_text.h"
#include "keldorn-sql/datetime/field_extraction.h"

namespace {

using namespace keldorn::sql;

constexpr int kItems = 100'000;

// The generator has a fixed seed, so each call returns the same sequence. Benchmarks that call
// this separately therefore work on identical instants, which is what makes their rates
// comparable.
std::vector<std::int64_t> instants() {
  std::mt19937_64 rng(7);
  std::vector<std::int64_t> out;
  for (int i = 0; i < kItems; ++i) {
    // 1970..2100, to the microsecond.
    out.push_back(static_cast<std::int64_t>(rng() % 4'102'444'800'000'000ULL));
  }
  return out;
}

// Plain, ISO with Z, with an offset, and date-only texts in turn.
std::vector<std::string> mixed_texts() {
  std::vector<std::string> out;
  const std::vector<std::int64_t> at = instants();
  for (int i = 0; i < kItems; ++i) {
    // Integer division followed by multiplication drops the fraction of a second: 1'500'000
    // becomes 1'000'000. The slices below rely on the date filling the first 10 characters and a
    // one-character separator standing at index 10.
    std::string plain = format_timestamp(at[i] / 1'000'000 * 1'000'000);
    // The remainder deals the four shapes out evenly, 25,000 of each in 100,000 texts, and
    // interleaves them so that neighbouring texts never share a shape.
    switch (i % 4) {
      case 0:
        out.push_back(plain);
        break;
      case 1:
        // Skips the separator at index 10 and puts a T in its place: "2024-05-06 07:08:09" becomes
        // "2024-05-06T07:08:09Z".
        out.push_back(plain.substr(0, 10) + "T" + plain.substr(11) + "Z");
        break;
      case 2:
        out.push_back(plain.substr(0, 10) + "T" + plain.substr(11) + "+02:00");
        break;
      default:
        out.push_back(plain.substr(0, 10));
        break;
    }
  }
  return out;
}

// Every text has the same shape and whole seconds, because the fixed format used with date::parse
// accepts just that one layout. Both fixed-format benchmarks read these texts.
std::vector<std::string> plain_texts() {
  std::vector<std::string> out;
  for (std::int64_t t : instants()) out.push_back(format_timestamp(t / 1'000'000 * 1'000'000));
  return out;
}

// One prepared statement of SQLite stepped once per bound text or value.
class SqliteScalar {
 public:
  // Compiles the statement once, so the timed calls pay for binding, stepping and reading but not
  // for SQL parsing. The SQL must have a single parameter, ?1, and its result is taken from column
  // 0.
  explicit SqliteScalar(const char* sql) {
    sqlite3_open(":memory:", &db_);
    sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr);
  }
  ~SqliteScalar() {
    // The statement must be finalized first: sqlite3_close refuses to close a connection that
    // still has prepared statements and would leave it open.
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }
  double real_of(const std::string& text) {
    // SQLITE_STATIC makes SQLite keep the caller's pointer instead of copying the text. That holds
    // here because the text outlives the step below, and the next call binds a new value before
    // stepping again.
    sqlite3_bind_text(stmt_, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_step(stmt_);
    // Read before the reset, since column values belong to the current row and are gone once the
    // statement is reset.
    const double v = sqlite3_column_double(stmt_, 0);
    // Returns the statement to its start; without this the next bind would be rejected, as a
    // statement that has been stepped cannot be rebound until it is reset.
    sqlite3_reset(stmt_);
    return v;
  }
  // Returns the length of the result rather than a copy of it, which still forces SQLite to
  // produce the text. An integer result is converted to text to be measured, so the year 2024
  // yields 4.
  std::size_t text_of(double julian) {
    sqlite3_bind_double(stmt_, 1, julian);
    sqlite3_step(stmt_);
    const std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, 0));
    sqlite3_reset(stmt_);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Converts microseconds since 1970 to a Julian day number. Dividing by the microseconds in a day
// gives days, and 2'440'587.5 is midnight at the start of 1970-01-01, so 43'200'000'000 (noon that
// day) gives 2'440'588.0. Doubles of this size are about 40 microseconds apart, so the last digits
// of an instant can be lost.
double julian_of(std::int64_t micros) {
  return static_cast<double>(micros) / 86'400'000'000.0 + 2'440'587.5;
}

void BM_TimestampRead_Keldorn(benchmark::State& state) {
  const std::vector<std::string> texts = mixed_texts();
  for (auto _ : state) {
    for (const std::string& t : texts) benchmark::DoNotOptimize(parse_timestamp_literal(t));
  }
  // One iteration covers the whole vector, so the item count is iterations times kItems; a loop
  // over a different number of items would need its own factor.
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_TimestampRead_SqliteJulianday(benchmark::State& state) {
  const std::vector<std::string> texts = mixed_texts();
  SqliteScalar julianday("SELECT julianday(?1)");
  for (auto _ : state) {
    for (const std::string& t : texts) benchmark::DoNotOptimize(julianday.real_of(t));
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// Repeats the read over single-shape texts, so that it can be set against the date::parse
// benchmark, which cannot take the mixed ones.
void BM_TimestampReadFixedFormat_Keldorn(benchmark::State& state) {
  const std::vector<std::string> texts = plain_texts();
  for (auto _ : state) {
    for (const std::string& t : texts) benchmark::DoNotOptimize(parse_timestamp_literal(t));
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_TimestampReadFixedFormat_DateParse(benchmark::State& state) {
  const std::vector<std::string> texts = plain_texts();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      // A new stream is built for each text inside the timed loop, so its construction is part of
      // this figure along with the parsing.
      std::istringstream in(t);
      date::sys_seconds tp;
      in >> date::parse("%Y-%m-%d %H:%M:%S", tp);
      benchmark::DoNotOptimize(tp);
    }
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_TimestampRender_Keldorn(benchmark::State& state) {
  // These instants keep their microseconds, unlike the texts for the reading benchmarks, so
  // rendering has to deal with fractions of a second.
  const std::vector<std::int64_t> at = instants();
  for (auto _ : state) {
    for (std::int64_t t : at) benchmark::DoNotOptimize(format_timestamp(t));
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_TimestampRender_SqliteStrftime(benchmark::State& state) {
  const std::vector<std::int64_t> at = instants();
  // SQLite takes a bare number as a Julian day, hence the conversion through julian_of. %f writes
  // seconds with three decimals, so this text stops at milliseconds.
  SqliteScalar strftime("SELECT strftime('%Y-%m-%d %H:%M:%f', ?1)");
  for (auto _ : state) {
    for (std::int64_t t : at) benchmark::DoNotOptimize(strftime.text_of(julian_of(t)));
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_ExtractYear_Keldorn(benchmark::State& state) {
  std::vector<Value> values;
  // The values are wrapped before the loop, which leaves only the extraction itself to be timed.
  for (std::int64_t t : instants()) values.push_back(Value::timestamp(t));
  for (auto _ : state) {
    for (const Value& v : values) benchmark::DoNotOptimize(eval_extract("year", v));
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_ExtractYear_SqliteStrftime(benchmark::State& state) {
  const std::vector<std::int64_t> at = instants();
  // strftime yields text, and the cast turns it into an integer year; text_of then has it
  // converted back to text to take its length.
  SqliteScalar year("SELECT CAST(strftime('%Y', ?1) AS INTEGER)");
  for (auto _ : state) {
    for (std::int64_t t : at) benchmark::DoNotOptimize(year.text_of(julian_of(t)));
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_DateTruncMonth_Keldorn(benchmark::State& state) {
  std::vector<Value> values;
  for (std::int64_t t : instants()) values.push_back(Value::timestamp(t));
  for (auto _ : state) {
    for (const Value& v : values) benchmark::DoNotOptimize(eval_date_trunc("month", v));
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_DateTruncMonth_SqliteStrftime(benchmark::State& state) {
  const std::vector<std::int64_t> at = instants();
  // Truncates by writing the day and time as literals: any instant in May 2024 gives "2024-05-01
  // 00:00:00". The result is text, not a timestamp value.
  SqliteScalar month("SELECT strftime('%Y-%m-01 00:00:00', ?1)");
  for (auto _ : state) {
    for (std::int64_t t : at) benchmark::DoNotOptimize(month.text_of(julian_of(t)));
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK(BM_TimestampRead_Keldorn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimestampRead_SqliteJulianday)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimestampReadFixedFormat_Keldorn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimestampReadFixedFormat_DateParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimestampRender_Keldorn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimestampRender_SqliteStrftime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractYear_Keldorn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractYear_SqliteStrftime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DateTruncMonth_Keldorn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DateTruncMonth_SqliteStrftime)->Unit(benchmark::kMillisecond);

}  // namespace
