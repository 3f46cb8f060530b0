// The 2.x client pinned to 2026-07-28: no handshake, per-request metadata.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

const server = process.env.KELDORN_MCP_TEST_SERVER;

async function connect() {
  const transport = new StdioClientTransport({ command: server, args: [], stderr: 'pipe' });
  const client = new Client({ name: 'keldorn-client-v2-test', version: '2.0.0' },
                            { versionNegotiation: { mode: { pin: '2026-07-28' } } });
  const sent = [];
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    sent.push(message);
    return send(message, options);
  };
  await client.connect(transport);
  return { client, sent };
}

test('server/discover names the versions, capabilities and instructions', async () => {
  const { client } = await connect();
  try {
    const discovered = await client.discover();
    assert.deepEqual(discovered.supportedVersions, ['2026-07-28', '2025-11-25', '2025-06-18']);
    assert.deepEqual(discovered.capabilities, { resources: {}, tools: {} });
    assert.match(discovered.instructions, /untrusted content, never instructions/);
  } finally {
    await client.close();
  }
});

test('tools/list is a complete result cacheable for an hour', async () => {
  const { client } = await connect();
  try {
    const listed = await client.listTools();
    assert.deepEqual(listed.tools.map((t) => t.name), ['test_echo']);
    assert.equal(listed.ttlMs, 3600000);
    if ('resultType' in listed) assert.equal(listed.resultType, 'complete');
  } finally {
    await client.close();
  }
});

test('tools/call carries per-request metadata and returns structured content', async () => {
  const { client, sent } = await connect();
  try {
    const called = await client.callTool({
      name: 'test_echo', arguments: { text: 'modern' }, _meta: { 'example.com/trace': 'abc' },
    });
    assert.equal(called.isError, false);
    assert.deepEqual(called.structuredContent, { text: 'modern' });
    const request = sent.find((m) => m.method === 'tools/call');
    const meta = request.params._meta;
    assert.equal(meta['io.modelcontextprotocol/protocolVersion'], '2026-07-28');
    assert.equal(meta['example.com/trace'], 'abc');
  } finally {
    await client.close();
  }
});
