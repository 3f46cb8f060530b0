// The 2.x client pinned to 2026-07-28 against the real program, started with the mock
// embedder on a fresh database: per-request metadata, no handshake.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import Ajv2020 from 'ajv/dist/2020.js';
import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

const binary = process.env.KELDORN_MCP_BINARY;

async function connect() {
  const dir = mkdtempSync(join(tmpdir(), 'vizidozir-v2-'));
  const transport = new StdioClientTransport({
    command: binary,
    args: ['--db', join(dir, 'memory.db'), '--embedder', 'mock', '--region-mode', 'plaintext'],
    env: { ...process.env, KELDORN_KEY: 'sdk v2 passphrase' },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'keldorn-client-v2-test', version: '2.0.0' },
                            { versionNegotiation: { mode: { pin: '2026-07-28' } } });
  await client.connect(transport);
  const close = async () => {
    await client.close();
    rmSync(dir, { recursive: true, force: true });
  };
  return { client, close };
}

test('lists the fifteen tools with compilable 2020-12 output schemas', async () => {
  const { client, close } = await connect();
  try {
    const listed = await client.listTools();
    assert.equal(listed.tools.length, 15);
    assert.equal(listed.tools[0].name, 'mem_recall');
    assert.equal(listed.tools[14].name, 'mem_forget');
    const ajv = new Ajv2020({ strict: false });
    for (const tool of listed.tools) {
      assert.doesNotThrow(() => ajv.compile(tool.outputSchema), tool.name);
    }
  } finally {
    await close();
  }
});

test('mem_get and resources/read on a fresh plaintext region', async () => {
  const { client, close } = await connect();
  try {
    await client.listTools();
    const got = await client.callTool({ name: 'mem_get', arguments: { ids: [7, 8] } });
    assert.equal(got.isError, false);
    assert.deepEqual(got.structuredContent.results.map((r) => r.found), [false, false]);
    await assert.rejects(client.readResource({ uri: 'memory://atom/+7' }),
      (e) => e.code === -32602 && /no atom with id 7/.test(e.message));
  } finally {
    await close();
  }
});

test('every reading tool answers on a fresh plaintext region within its output schema', async () => {
  const { client, close } = await connect();
  try {
    const listed = await client.listTools();
    const ajv = new Ajv2020({ strict: false });
    const schemas = new Map(listed.tools.map((t) => [t.name, ajv.compile(t.outputSchema)]));
    const calls = [
      ['mem_recall', { query: 'anything' }, { hits: [], provenance_truncated: false }],
      ['mem_fetch', {}, { atoms: [], next_after_id: null }],
      ['mem_get', { ids: [1] }, { results: [{ atom: null, found: false, requested_id: 1 }] }],
      ['mem_edges', {}, { edges: [], next_after: null }],
      ['mem_profile', { query: 'anything' }, { atoms: [], edges: [], edges_truncated: false }],
      ['mem_summarize', {}, { kinds: [], next_after_kind: null, total: 0 }],
      ['mem_verify', { ids: [1] },
        { attestations: [{ aadBound: false, atomId: 1, keyGen: null, keySlot: null, verdict: 'missing' }] }],
    ];
    for (const [name, args, expected] of calls) {
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, false, name);
      assert.deepEqual(result.structuredContent, expected, name);
      assert.ok(schemas.get(name)(result.structuredContent), name);
    }
  } finally {
    await close();
  }
});

test('refusals of the reading tools keep their text', async () => {
  const { client, close } = await connect();
  try {
    await client.listTools();
    const refused = await client.callTool({ name: 'mem_fetch', arguments: { newest: true, after_id: 3 } });
    assert.equal(refused.isError, true);
    assert.equal(refused.content[0].text, 'newest cannot be combined with after_id');
  } finally {
    await close();
  }
});
