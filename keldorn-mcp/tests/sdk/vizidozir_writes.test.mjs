// A whole writing session through both official TypeScript clients (the 1.x SDK and the
// 2.x client pinned to 2026-07-28) against the real program, on a plaintext and on an
// encrypted region: a batch of 1000 atoms and its replay, recall, link, update, evolve,
// forget with its receipt, verify, evict. Every structured result is checked against
// the tool's listed output schema. Then a server killed with SIGKILL while batches are
// in flight: after a restart every acknowledged batch is there and every other batch is
// there whole or not at all. KELDORN_CRASH_KILLS sets the number of kills (6 by
// default) for a longer run by hand.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import Ajv2020 from 'ajv/dist/2020.js';
import { Client as ClientV2 } from '@modelcontextprotocol/client';
import { StdioClientTransport as TransportV2 } from '@modelcontextprotocol/client/stdio';
import { Client as ClientV1 } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as TransportV1 } from '@modelcontextprotocol/sdk/client/stdio.js';

const binary = process.env.KELDORN_MCP_BINARY;
const kills = Number(process.env.KELDORN_CRASH_KILLS) > 0 ? Number(process.env.KELDORN_CRASH_KILLS) : 6;

const clients = {
  '1.x SDK': (params) => ({
    transport: new TransportV1(params),
    client: new ClientV1({ name: 'keldorn-sdk-writes-test', version: '1.0.0' }),
  }),
  '2.x client': (params) => ({
    transport: new TransportV2(params),
    client: new ClientV2({ name: 'keldorn-client-writes-test', version: '2.0.0' },
                         { versionNegotiation: { mode: { pin: '2026-07-28' } } }),
  }),
};

// A server on the database in `dir`, its client and the compiled output schemas.
async function start(kind, dir, mode) {
  const { transport, client } = clients[kind]({
    command: binary,
    // Well above the calls a test makes of one server in a minute.
    args: ['--db', join(dir, 'memory.db'), '--embedder', 'mock', '--region-mode', mode,
           '--tool-rate-limit', '100000'],
    env: { ...process.env, KELDORN_KEY: 'sdk writes passphrase' },
    stderr: 'pipe',
  });
  await client.connect(transport);
  const listed = await client.listTools();
  const ajv = new Ajv2020({ strict: false });
  const schemas = new Map(listed.tools.map((t) => [t.name, ajv.compile(t.outputSchema)]));
  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, false, `${name}: ${result.content?.[0]?.text}`);
    assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
    assert.ok(schemas.get(name)(result.structuredContent), name);
    return result.structuredContent;
  };
  return { client, transport, call };
}

function batch(prefix, count) {
  return Array.from({ length: count }, (_, i) => ({
    text: `${prefix} memory number ${i} about topic ${i % 7}`,
    idempotency_key: `${prefix}-key-${i}`,
  }));
}

async function session(client, call, mode) {
  const atoms = batch('session', 1000);
  const stored = await call('mem_remember_batch', { atoms });
  assert.equal(stored.results.length, 1000);
  const ids = stored.results.map((r) => r.id);
  ids.forEach((id, i) => assert.equal(id, ids[0] + i));
  const replay = await call('mem_remember_batch', { atoms });
  assert.deepEqual(replay.results.map((r) => r.id), ids);
  assert.ok(replay.results.every((r) => r.inserted === false));

  const recalled = await call('mem_recall', { query: 'session memory number 3 about topic 3', k: 5 });
  assert.ok(recalled.hits.length > 0);

  assert.deepEqual(await call('mem_link', { src: ids[1], dst: ids[0], kind: 'derived_from' }),
    { status: 'linked' });
  const cycle = await client.callTool({ name: 'mem_link',
    arguments: { src: ids[0], dst: ids[0], kind: 'supersedes' } });
  assert.equal(cycle.isError, true);
  assert.equal(cycle.content[0].text, `link ${ids[0]}->${ids[0]} would create a cycle`);

  assert.deepEqual(await call('mem_update', { id: ids[2], payload: { seen: true } }),
    { changed: true, id: ids[2] });

  const evolved = await call('mem_evolve', { atom_id: ids[5], neighbors: 3, max_distance: 2 });
  assert.equal(evolved.links_added, 3);
  assert.ok(evolved.importance > 0.99, `importance ${evolved.importance}`);
  const similar = await call('mem_edges', { src: ids[5], kind: 'similar_to' });
  assert.equal(similar.edges.length, 3);
  const again = await call('mem_evolve', { atom_id: ids[5], neighbors: 0, max_distance: 2 });
  assert.equal(again.links_added, 0);
  assert.deepEqual((await call('mem_edges', { src: ids[5], kind: 'similar_to' })).edges, []);

  const receipt = await call('mem_forget', { ids: [ids[0]], cascade_dependents: true });
  assert.equal(receipt.rowsDeleted, 2);
  assert.equal(receipt.cryptographicErasure, mode === 'encrypted');
  assert.equal(receipt.erasedCount, mode === 'encrypted' ? 2 : 0);
  assert.equal(receipt.wrappedKeySize, mode === 'encrypted' ? 40 : 0);
  // A forgotten atom's row is gone with its key, so it verifies as missing.
  const verified = await call('mem_verify', { ids: [ids[0], ids[1], ids[3]] });
  assert.deepEqual(verified.attestations.map((a) => a.verdict),
    ['missing', 'missing', mode === 'encrypted' ? 'authentic' : 'plaintext_unattested']);

  const evicted = await call('mem_evict', { policy: 'lru', keep_fraction: 0.5 });
  assert.equal(evicted.removed, 499);
  const purge = await client.callTool({ name: 'mem_evict',
    arguments: { policy: 'purge_region', confirm_region: 'default' } });
  assert.equal(purge.isError, true);
  assert.equal(purge.content[0].text,
    'purge_region is disabled; restart with --allow-protected-memory-erasure');
}

for (const kind of Object.keys(clients)) {
  for (const mode of ['plaintext', 'encrypted']) {
    test(`a writing session through the ${kind} on a ${mode} region`, async () => {
      const dir = mkdtempSync(join(tmpdir(), 'vizidozir-writes-'));
      const { client, call } = await start(kind, dir, mode);
      try {
        await session(client, call, mode);
      } finally {
        await client.close();
        rmSync(dir, { recursive: true, force: true });
      }
    });
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const kBatchSize = 200;

for (const mode of ['plaintext', 'encrypted']) {
  test(`batches killed in flight on a ${mode} region are whole or absent after a restart`, async () => {
    const dir = mkdtempSync(join(tmpdir(), 'vizidozir-kill-'));
    try {
      const acknowledged = new Map(); // prefix -> ids
      const inFlight = [];
      for (let round = 0; round < kills; ++round) {
        const { client, transport, call } = await start('1.x SDK', dir, mode);
        // Even rounds wait for one batch to be acknowledged before the next goes out, so
        // some kills land after a commit however fast or slow the machine is.
        if (round % 2 === 0) {
          const prefix = `acked-${round}`;
          const done = await call('mem_remember_batch', { atoms: batch(prefix, kBatchSize) });
          acknowledged.set(prefix, done.results.map((r) => r.id));
        }
        const prefix = `killed-${round}`;
        inFlight.push(prefix);
        const pending = client.callTool({ name: 'mem_remember_batch',
          arguments: { atoms: batch(prefix, kBatchSize) } }).catch(() => null);
        await sleep(Math.floor(Math.random() * 120));
        process.kill(transport.pid, 'SIGKILL');
        const answered = await pending;
        if (answered && answered.isError === false) {
          acknowledged.set(prefix, answered.structuredContent.results.map((r) => r.id));
        }
        await client.close().catch(() => {});
      }

      const { client, call } = await start('1.x SDK', dir, mode);
      try {
        let expected = 0;
        for (const [prefix, ids] of acknowledged) {
          const replay = await call('mem_remember_batch', { atoms: batch(prefix, kBatchSize) });
          assert.deepEqual(replay.results.map((r) => r.id), ids, `${prefix} is lost`);
          assert.ok(replay.results.every((r) => r.inserted === false), `${prefix} is half there`);
          expected += kBatchSize;
        }
        for (const prefix of inFlight.filter((p) => !acknowledged.has(p))) {
          const resent = await call('mem_remember_batch', { atoms: batch(prefix, kBatchSize) });
          const inserted = new Set(resent.results.map((r) => r.inserted));
          assert.equal(inserted.size, 1, `${prefix} is half there`);
          expected += kBatchSize;
        }
        // Nothing half written stands beside the batches.
        assert.equal((await call('mem_summarize', {})).total, expected);
        if (mode === 'encrypted') {
          const [first] = acknowledged.values();
          const verified = await call('mem_verify', { ids: first.slice(0, 50) });
          assert.ok(verified.attestations.every((a) => a.verdict === 'authentic'));
        }
      } finally {
        await client.close();
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
