// The 1.x TypeScript SDK client against the stdio test server on 2025-11-25.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const server = process.env.KELDORN_MCP_TEST_SERVER;

async function connect() {
  const transport = new StdioClientTransport({ command: server, args: [], stderr: 'pipe' });
  const client = new Client({ name: 'keldorn-sdk-v1-test', version: '1.0.0' });
  await client.connect(transport);
  // Every message the server sends, seen before the client handles it.
  const received = [];
  const deliver = transport.onmessage;
  transport.onmessage = (message, extra) => {
    received.push(message);
    deliver(message, extra);
  };
  return { client, transport, received };
}

test('connects on 2025-11-25 and lists test_echo with stamped schemas', async () => {
  const { client } = await connect();
  try {
    assert.equal(client.getServerVersion().name, 'keldorn-mem');
    assert.equal(client.getServerVersion().version, '2.7.0');
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['test_echo']);
    const schema = 'https://json-schema.org/draft/2020-12/schema';
    assert.equal(tools[0].inputSchema.$schema, schema);
    assert.equal(tools[0].outputSchema.$schema, schema);
  } finally {
    await client.close();
  }
});

test('callTool passes output validation; refusals and internal failures surface', async () => {
  const { client } = await connect();
  try {
    await client.listTools(); // the client validates structuredContent against the listed schema
    const ok = await client.callTool({ name: 'test_echo', arguments: { text: 'hé "q"\n' } });
    assert.equal(ok.isError, false);
    assert.deepEqual(ok.structuredContent, { text: 'hé "q"\n' });
    assert.deepEqual(JSON.parse(ok.content[0].text), ok.structuredContent);

    const refused = await client.callTool({ name: 'test_echo', arguments: { text: 'x', fail: 'rejected' } });
    assert.equal(refused.isError, true);
    assert.equal(refused.content[0].text, 'echo refused on request');

    await assert.rejects(
      client.callTool({ name: 'test_echo', arguments: { text: 'x', fail: 'internal' } }),
      (e) => e instanceof McpError && e.code === -32603 && /internal server error/.test(e.message));
  } finally {
    await client.close();
  }
});

test('an aborted call gets no reply and the next call succeeds', async () => {
  const { client, received } = await connect();
  try {
    const controller = new AbortController();
    const slow = client.callTool({ name: 'test_echo', arguments: { text: 'slow', delay_ms: 5000 } },
                                 undefined, { signal: controller.signal });
    setTimeout(() => controller.abort('changed my mind'), 100);
    await assert.rejects(slow);
    const before = received.length;
    const next = await client.callTool({ name: 'test_echo', arguments: { text: 'after' } });
    assert.deepEqual(next.structuredContent, { text: 'after' });
    // Only the second call's reply arrived after the abort.
    assert.equal(received.length, before + 1);
    assert.ok(received.every((m) => !(m.result && m.result.structuredContent?.text === 'slow')));
  } finally {
    await client.close();
  }
});

test('close ends the server with exit status 0', async () => {
  const { client, transport } = await connect();
  const child = transport._process;
  const exited = once(child, 'exit');
  await client.close();
  const [code, signal] = await exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
});
