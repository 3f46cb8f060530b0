// The 1.x TypeScript SDK client against the real program on 2025-11-25, started with the
// mock embedder on a fresh database.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import Ajv2020 from 'ajv/dist/2020.js';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const binary = process.env.KELDORN_MCP_BINARY;
const TOOLS = ['mem_recall', 'mem_fetch', 'mem_get', 'mem_edges', 'mem_profile', 'mem_summarize',
  'mem_verify', 'mem_remember', 'mem_remember_batch', 'mem_update', 'mem_link', 'mem_unlink',
  'mem_evolve', 'mem_evict', 'mem_forget'];

async function connect() {
  const dir = mkdtempSync(join(tmpdir(), 'vizidozir-v1-'));
  const transport = new StdioClientTransport({
    command: binary,
    args: ['--db', join(dir, 'memory.db'), '--embedder', 'mock'],
    env: { ...process.env, KELDORN_KEY: 'sdk v1 passphrase' },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'keldorn-sdk-v1-test', version: '1.0.0' });
  await client.connect(transport);
  const close = async () => {
    await client.close();
    rmSync(dir, { recursive: true, force: true });
  };
  return { client, close };
}

test('lists the fifteen tools, every schema a valid 2020-12 schema', async () => {
  const { client, close } = await connect();
  try {
    assert.equal(client.getServerVersion().name, 'keldorn-mem');
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), TOOLS);
    const ajv = new Ajv2020({ strict: false });
    for (const tool of tools) {
      for (const schema of [tool.inputSchema, tool.outputSchema]) {
        assert.equal(schema.$schema, 'https://json-schema.org/draft/2020-12/schema');
        assert.doesNotThrow(() => ajv.compile(schema), tool.name);
      }
    }
  } finally {
    await close();
  }
});

test('argument refusals come back as tool errors with their text', async () => {
  const { client, close } = await connect();
  try {
    await client.listTools();
    const refused = await client.callTool({ name: 'mem_get', arguments: { ids: [4, 4] } });
    assert.equal(refused.isError, true);
    assert.equal(refused.content[0].text, 'ids must not contain duplicates');
    const missing = await client.callTool({ name: 'mem_recall', arguments: {} });
    assert.equal(missing.content[0].text, 'missing field `query`');
  } finally {
    await close();
  }
});

test('mem_get answers a missing atom through the validated output schema', async () => {
  const { client, close } = await connect();
  try {
    await client.listTools(); // the client checks structuredContent against the listed schema
    const got = await client.callTool({ name: 'mem_get', arguments: { ids: [1] } });
    assert.equal(got.isError, false);
    assert.deepEqual(got.structuredContent, { results: [{ atom: null, found: false, requested_id: 1 }] });
    assert.deepEqual(JSON.parse(got.content[0].text), got.structuredContent);
    await assert.rejects(client.readResource({ uri: 'memory://atom/1' }),
      (e) => e instanceof McpError && e.code === -32002 && /no atom with id 1/.test(e.message));
  } finally {
    await close();
  }
});

test('the atom resource template is listed and malformed ids are refused', async () => {
  const { client, close } = await connect();
  try {
    const { resourceTemplates } = await client.listResourceTemplates();
    assert.deepEqual(resourceTemplates.map((t) => t.uriTemplate), ['memory://atom/{id}']);
    await assert.rejects(client.readResource({ uri: 'memory://atom/12?x=1' }),
      (e) => e instanceof McpError && e.code === -32602 &&
        /invalid atom id in uri: memory:\/\/atom\/12\?x=1/.test(e.message));
    await assert.rejects(client.readResource({ uri: 'atom-7' }),
      (e) => e instanceof McpError && e.code === -32602 && /no resource handles uri: atom-7/.test(e.message));
  } finally {
    await close();
  }
});
