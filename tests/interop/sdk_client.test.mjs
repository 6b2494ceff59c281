// Connects the official MCP TypeScript SDK client to the built server over
// stdio, on a library made from demo/library.sql, and uses every reading tool
// as a host would. Run: node --test sdk_client.test.mjs (LUMAKET_MCP_EXE and
// LUMAKET_SOURCE_DIR name the executable and the source tree; with
// LUMAKET_WINE the executable is the Windows .exe, run through Wine).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { runOnce, serverCommand, serverEnv, serverPath } from './server_host.mjs';

const exe = process.env.LUMAKET_MCP_EXE;
const sourceDir = process.env.LUMAKET_SOURCE_DIR;
assert.ok(exe && sourceDir, 'LUMAKET_MCP_EXE and LUMAKET_SOURCE_DIR must be set');

let folder;
let client;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'lumaket-interop-'));
  const env = serverEnv(folder);
  const db = join(folder, 'lumaket.db');
  writeFileSync(db, '');
  const args = ['--db', serverPath(db)];
  // The server brings the empty file to the current schema, then the demo rows go in.
  runOnce(exe, args, env);
  execFileSync('sqlite3', [db], { input: readFileSync(join(sourceDir, 'demo/library.sql')) });

  client = new Client({ name: 'lumaket-interop', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ ...serverCommand(exe, args), env, stderr: 'pipe' }));
});

after(async () => {
  await client?.close();
  rmSync(folder, { recursive: true, force: true });
});

// Every successful tool result carries the same value twice: structured, and
// as indented JSON text.
async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  assert.equal(result.content[0].text, JSON.stringify(result.structuredContent, sortedKeys(result.structuredContent), 2));
  return result.structuredContent;
}

function sortedKeys(value) {
  const keys = new Set();
  JSON.stringify(value, (key, v) => { keys.add(key); return v; });
  return [...keys].sort();
}

test('the handshake names the server and its tools capability', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'lumaket', title: 'Lumaket', version: '1.0.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /^Lumaket is the user's text-expansion library\./);
});

test('tools/list offers the four reading tools without --allow-writes', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['search_snippets', 'get_snippet', 'render_snippet', 'list_categories']);
  for (const tool of tools) assert.deepEqual(tool.annotations, { openWorldHint: false, readOnlyHint: true });
});

test('search_snippets finds visible snippets only', async () => {
  const all = await call('search_snippets', {});
  assert.equal(all.total, 5);
  assert.equal(all.truncated, false);
  assert.deepEqual(all.snippets.map((s) => s.title),
    ['Meeting follow-up', 'Email signature', 'Out of office', 'Home address', 'Paste with date']);
  const found = await call('search_snippets', { query: 'regards' });
  assert.deepEqual(found.snippets.map((s) => s.binding), [';sig']);
});

test('get_snippet returns the stored phrase', async () => {
  const snippet = await call('get_snippet', { binding: ' ;addr ' });
  assert.equal(snippet.phrase, '12 Sample Street\nSpringfield 00000');
  assert.equal(snippet.id, '6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e02');
  const hidden = await client.callTool({ name: 'get_snippet', arguments: { binding: ';visit' } });
  assert.deepEqual(hidden, { content: [{ type: 'text', text: 'No snippet matches' }], isError: true });
});

test('render_snippet fills in answers and reports what is left', async () => {
  const rendered = await call('render_snippet', { binding: ';follow', values: { Salutation: 'dr.', priority: 'high' } });
  assert.match(rendered.text, /^Hi Dr\. ,\n\nThanks for meeting on [A-Z][a-z]+ \d{1,2}, \d{4}\. Priority: High\. /);
  assert.deepEqual(rendered.unresolved, ['{{pickdate:Due}}']);
  assert.deepEqual(rendered.fillIns.map((f) => [f.label, f.kind, f.answered]),
    [['Salutation', 'list', true], ['Priority', 'list', true], ['Due', 'date', false]]);
  assert.equal(typeof rendered.cursorOffsetFromEnd, 'number');
});

test('list_categories counts visible snippets', async () => {
  const { categories } = await call('list_categories', {});
  assert.deepEqual(categories, [
    { count: 2, name: 'Email' }, { count: 1, name: 'Personal' },
    { count: 1, name: 'Signatures' }, { count: 1, name: 'Work' },
  ]);
});
