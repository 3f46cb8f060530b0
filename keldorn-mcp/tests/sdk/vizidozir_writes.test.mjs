// A whole writing session through the 1.x TypeScript SDK client against the real program,
// on a plaintext and on an encrypted region: a batch of 1000 atoms, recall, link,
// update, forget with its receipt, verify, evict. The client checks every structured
// result against the tool's listed output schema.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const binary = process.env.KELDORN_MCP_BINARY;

async function connect(mode) {
  const dir = mkdtempSync(join(tmpdir(), 'vizidozir-writes-'));
  const transport = new StdioClientTransport({
    command: binary,
    args: ['--db', join(dir, 'memory.db'), '--embedder', 'mock', '--region-mode', mode],
    env: { ...process.env, KELDORN_KEY: 'sdk writes passphrase' },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'keldorn-sdk-writes-test', version: '1.0.0' });
  await client.connect(transport);
  await client.listTools(); // output schemas are checked from here on
  const close = async () => {
    await client.close();
    rmSync(dir, { recursive: true, force: true });
  };
  return { client, close };
}

async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name}: ${result.content?.[0]?.text}`);
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
}

for (const mode of ['plaintext', 'encrypted']) {
  test(`a writing session on a ${mode} region`, async () => {
    const { client, close } = await connect(mode);
    try {
      const atoms = Array.from({ length: 1000 }, (_, i) => ({
        text: `memory number ${i} about topic ${i % 7}`,
        idempotency_key: `key-${i}`,
      }));
      const stored = await call(client, 'mem_remember_batch', { atoms });
      assert.equal(stored.results.length, 1000);
      const ids = stored.results.map((r) => r.id);
      ids.forEach((id, i) => assert.equal(id, ids[0] + i));
      const replay = await call(client, 'mem_remember_batch', { atoms });
      assert.deepEqual(replay.results.map((r) => r.id), ids);
      assert.ok(replay.results.every((r) => r.inserted === false));

      const recalled = await call(client, 'mem_recall', { query: 'memory number 3 about topic 3', k: 5 });
      assert.ok(recalled.hits.length > 0);

      assert.deepEqual(await call(client, 'mem_link',
        { src: ids[1], dst: ids[0], kind: 'derived_from' }), { status: 'linked' });
      const cycle = await client.callTool({ name: 'mem_link',
        arguments: { src: ids[0], dst: ids[0], kind: 'supersedes' } });
      assert.equal(cycle.isError, true);
      assert.equal(cycle.content[0].text, `link ${ids[0]}->${ids[0]} would create a cycle`);

      assert.deepEqual(await call(client, 'mem_update', { id: ids[2], payload: { seen: true } }),
        { changed: true, id: ids[2] });

      const receipt = await call(client, 'mem_forget',
        { ids: [ids[0]], cascade_dependents: true });
      assert.equal(receipt.rowsDeleted, 2);
      assert.equal(receipt.cryptographicErasure, mode === 'encrypted');
      assert.equal(receipt.erasedCount, mode === 'encrypted' ? 2 : 0);
      assert.equal(receipt.wrappedKeySize, mode === 'encrypted' ? 40 : 0);
      if (mode === 'encrypted') {
        const verified = await call(client, 'mem_verify', { ids: [ids[0], ids[1], ids[3]] });
        const verdicts = verified.attestations.map((a) => a.verdict);
        assert.ok(verdicts.slice(0, 2).every((v) => v === 'key_erased' || v === 'missing'), verdicts);
        assert.equal(verdicts[2], 'authentic');
      }

      const evicted = await call(client, 'mem_evict', { policy: 'lru', keep_fraction: 0.5 });
      assert.equal(evicted.removed, 499);
      const purge = await client.callTool({ name: 'mem_evict',
        arguments: { policy: 'purge_region', confirm_region: 'default' } });
      assert.equal(purge.isError, true);
      assert.equal(purge.content[0].text,
        'purge_region is disabled; restart with --allow-protected-memory-erasure');
    } finally {
      await close();
    }
  });
}
