// Connects the official MCP TypeScript SDK clients to the built server over
// stdio, on a library made from demo/library.sql, and uses the tools as a
// host would: the 1.x client on the read-only server, and the 2.x client,
// negotiating the protocol version automatically, on the server that allows
// writes. In that mode the 2.x client first probes with server/discover on a
// throwaway copy of the server, then starts the server it connects to.
// Run: node --test sdk_client.test.mjs (LUMAKET_MCP_EXE and
// LUMAKET_SOURCE_DIR name the executable and the source tree; with
// LUMAKET_WINE the executable is the Windows .exe, run through Wine).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client as Client1 } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as StdioTransport1 } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as Client2 } from '@modelcontextprotocol/client';
import { StdioClientTransport as StdioTransport2 } from '@modelcontextprotocol/client/stdio';
import { runOnce, serverCommand, serverEnv, serverLogFile, serverPath } from './server_host.mjs';

const exe = process.env.LUMAKET_MCP_EXE;
const sourceDir = process.env.LUMAKET_SOURCE_DIR;
assert.ok(exe && sourceDir, 'LUMAKET_MCP_EXE and LUMAKET_SOURCE_DIR must be set');

const READING_TOOLS = ['search_snippets', 'get_snippet', 'render_snippet', 'list_categories'];

const clients = [
  { name: 'SDK 1.x client', Client: Client1, Transport: StdioTransport1, options: {}, writes: false },
  {
    name: 'SDK 2.x client, automatic version negotiation',
    Client: Client2,
    Transport: StdioTransport2,
    options: { versionNegotiation: { mode: 'auto' } },
    writes: true,
  },
];

// The bytes a file holds, empty when it does not exist.
function fileBytes(path) {
  return existsSync(path) ? readFileSync(path) : Buffer.alloc(0);
}

function sortedKeys(value) {
  const keys = new Set();
  JSON.stringify(value, (key, v) => { keys.add(key); return v; });
  return [...keys].sort();
}

for (const variant of clients) {
  describe(variant.name, () => {
    let folder;
    let db;
    let client;
    let connectLog;  // what the log gained while the client connected
    let integrityAfterConnect;

    before(async () => {
      folder = mkdtempSync(join(tmpdir(), 'lumaket-interop-'));
      const env = serverEnv(folder);
      db = join(folder, 'lumaket.db');
      writeFileSync(db, '');
      const args = ['--db', serverPath(db), ...(variant.writes ? ['--allow-writes'] : [])];
      // The server brings the empty file to the current schema, then the demo rows go in.
      runOnce(exe, args, env);
      execFileSync('sqlite3', [db], { input: readFileSync(join(sourceDir, 'demo/library.sql')) });

      const log = serverLogFile(folder);
      const logBefore = fileBytes(log).length;
      client = new variant.Client({ name: 'lumaket-interop', version: '1.0.0' }, variant.options);
      await client.connect(new variant.Transport({ ...serverCommand(exe, args), env, stderr: 'pipe' }));
      connectLog = fileBytes(log).subarray(logBefore).toString('utf8');
      integrityAfterConnect = execFileSync('sqlite3', [db, 'PRAGMA integrity_check'], { encoding: 'utf8' });
    });

    after(async () => {
      await client?.close();
      rmSync(folder, { recursive: true, force: true });
    });

    // Every successful tool result carries the same value twice: structured,
    // and as indented JSON text.
    async function call(name, args) {
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, false, JSON.stringify(result));
      assert.equal(result.content.length, 1);
      assert.equal(result.content[0].type, 'text');
      assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
      assert.equal(result.content[0].text, JSON.stringify(result.structuredContent, sortedKeys(result.structuredContent), 2));
      return result.structuredContent;
    }

    test('the handshake names the server and its tools capability', () => {
      assert.deepEqual(client.getServerVersion(), { name: 'lumaket', title: 'Lumaket', version: '1.0.0' });
      assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
      assert.match(client.getInstructions(), /^Lumaket is the user's text-expansion library\./);
    });

    if (variant.writes) {
      test('the probe finds the legacy era, and the session runs on the newest legacy version', () => {
        assert.equal(client.getProtocolEra(), 'legacy');
        assert.equal(client.getNegotiatedProtocolVersion(), '2025-11-25');
      });

      // The probe copy is killed once it has answered; it may or may not
      // log its exit first. Either way every record is whole.
      test('the probe copy started once beside the session and left the library and log intact', () => {
        const records = connectLog.split('\n');
        assert.equal(records.pop(), '', `unterminated log: ${JSON.stringify(connectLog)}`);
        const messages = records.map((record) => {
          const match = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z (\[[A-Z]+\] .*)$/.exec(record);
          assert.ok(match, `malformed log record: ${record}`);
          return match[2];
        });
        const serving = `[INFO] lumaket-mcp 1.0.0 serving ${serverPath(db)} (read-write)`;
        const exiting = '[INFO] lumaket-mcp exiting: client closed the connection';
        assert.deepEqual(messages.filter((m) => m !== exiting), [serving, serving], connectLog);
        assert.equal(integrityAfterConnect, 'ok\n');
      });
    }

    test(`tools/list offers the tools of the server's mode`, async () => {
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name), variant.writes ? [...READING_TOOLS, 'save_snippet'] : READING_TOOLS);
      for (const tool of tools.filter((t) => READING_TOOLS.includes(t.name))) {
        assert.deepEqual(tool.annotations, { openWorldHint: false, readOnlyHint: true });
      }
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

    if (variant.writes) {
      // Last: the other tests count the demo library's snippets.
      test('save_snippet saves a snippet that reads back', async () => {
        const saved = await call('save_snippet', { title: 'Thanks', phrase: 'Thank you!', binding: ';ty' });
        assert.equal(saved.created, true);
        const snippet = await call('get_snippet', { binding: ';ty' });
        assert.equal(snippet.phrase, 'Thank you!');
        assert.equal(snippet.id, saved.snippet.id);
      });
    }
  });
}
