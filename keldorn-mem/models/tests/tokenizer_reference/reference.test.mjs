// The reference tokenizer (@huggingface/tokenizers) over the tokenizer tests' own
// tokenizer.json files: it must give the hand-computed ids of every case, except the
// disagreements listed below, where the table decides and the reference must still
// disagree (so the list stays exact).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

import { Tokenizer } from '@huggingface/tokenizers';

const exporter = process.env.KELDORN_TOKENIZER_CASES;
const fixtures = JSON.parse(execFileSync(exporter, { encoding: 'utf8', maxBuffer: 1 << 26 }));

// Fixture_Case -> why the reference differs.
const disagreements = new Map([
  // An empty second text is taken as no second text: one [SEP] instead of two.
  ['Bert_PairWithEmptySecond', 'empty pair dropped'],
  // A String pattern with the Removed behaviour keeps its matches as words.
  ['SplitRemoved_MatchDropped', 'String pattern matches kept'],
  ['SplitRemoved_OnlyMatches', 'String pattern matches kept'],
  // The reference does not implement these behaviours and isolates the matches instead.
  ['SplitMergedWithPrevious_MatchEndsTheWordBefore', 'behaviour not implemented'],
  ['SplitMergedWithNext_MatchStartsTheWordAfter', 'behaviour not implemented'],
  ['SplitContiguous_AdjacentMatchesJoin', 'behaviour not implemented'],
]);

function reference_ids(tokenizer, c) {
  try {
    const options = c.pair === null ? {} : { text_pair: c.pair };
    return tokenizer.encode(c.text, options).ids.map(Number);
  } catch (e) {
    return `error: ${e.message}`;
  }
}

for (const fixture of fixtures) {
  test(fixture.name, () => {
    const tokenizer = new Tokenizer(JSON.parse(fixture.tokenizer), {});
    const found = [];
    for (const c of fixture.cases) {
      const name = `${fixture.name}_${c.name}`;
      const ids = reference_ids(tokenizer, c);
      const agrees = JSON.stringify(ids) === JSON.stringify(c.ids);
      if (agrees === disagreements.has(name)) {
        found.push(`${name}: table ${JSON.stringify(c.ids)}, reference ${JSON.stringify(ids)}`);
      }
    }
    assert.deepEqual(found, []);
  });
}
