// The benchmark peer: the 1.x SDK's own stdio server with the same test_echo tool.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

const server = new McpServer({ name: 'peer-echo', version: '1.0.0' });
server.registerTool(
  'test_echo',
  {
    description: 'Echoes its text back.',
    inputSchema: { text: z.string() },
    outputSchema: { text: z.string() },
  },
  async ({ text }) => ({
    content: [{ type: 'text', text: JSON.stringify({ text }) }],
    structuredContent: { text },
  }),
);
await server.connect(new StdioServerTransport());
