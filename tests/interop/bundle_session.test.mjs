// Installs each Windows bundle the way a desktop host does and talks to it
// with the official MCP TypeScript SDK client: the bundle tools unpack the
// .mcpb, their own resolver (getMcpConfigForManifest, the code hosts run)
// turns the manifest into a Windows command line, and that command runs
// under Wine on the Wine user's default library, filled from
// demo/library.sql. Run: node --test bundle_session.test.mjs, with
// LUMAKET_BUNDLE_READ_ONLY and LUMAKET_BUNDLE_ALLOW_WRITES (the .mcpb files),
// LUMAKET_SOURCE_DIR and LUMAKET_WINE set, inside the Wine prefix that
// scripts/windows/test prepares.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { getMcpConfigForManifest, unpackExtension } from '@anthropic-ai/mcpb';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { runOnce, serverEnv, serverPath, wine, wineLocalAppData } from './server_host.mjs';

const sourceDir = process.env.LUMAKET_SOURCE_DIR;
assert.ok(sourceDir && wine, 'LUMAKET_SOURCE_DIR and LUMAKET_WINE must be set');

// The library the Lumaket application keeps for the Wine user.
const dataDir = join(wineLocalAppData(), 'Tavrimonics', 'Lumaket', 'data');

const variants = [
  { bundle: process.env.LUMAKET_BUNDLE_READ_ONLY, args: [], writes: false },
  { bundle: process.env.LUMAKET_BUNDLE_ALLOW_WRITES, args: ['--allow-writes'], writes: true },
];

for (const variant of variants) {
  describe(`bundle ${variant.bundle}`, () => {
    let folder;
    let extension;
    let manifest;
    let config;
    let client;

    before(async () => {
      assert.ok(variant.bundle, 'LUMAKET_BUNDLE_READ_ONLY and LUMAKET_BUNDLE_ALLOW_WRITES must be set');
      folder = mkdtempSync(join(tmpdir(), 'lumaket-bundle-'));
      extension = join(folder, 'extension');
      assert.equal(await unpackExtension({ mcpbPath: variant.bundle, outputDir: extension, silent: true }), true);
      manifest = JSON.parse(readFileSync(join(extension, 'manifest.json'), 'utf8'));
      config = await getMcpConfigForManifest({
        manifest,
        extensionPath: serverPath(extension),
        systemDirs: { HOME: 'C:\\users\\ana', DATA: 'C:\\users\\ana\\AppData\\Roaming' },
        userConfig: {},
        pathSeparator: '\\',
      });

      // The default library, made as Lumaket would have it: the bundle's
      // command brings an empty file to the current schema, then the demo
      // rows go in.
      rmSync(dataDir, { recursive: true, force: true });
      mkdirSync(dataDir, { recursive: true });
      const db = join(dataDir, 'lumaket.db');
      writeFileSync(db, '');
      const env = serverEnv(folder);
      runOnce(config.command, config.args, env);
      execFileSync('sqlite3', [db], { input: readFileSync(join(sourceDir, 'demo/library.sql')) });

      client = new Client({ name: 'lumaket-bundle', version: '1.0.0' });
      await client.connect(new StdioClientTransport({
        command: wine, args: [config.command, ...config.args], env: { ...env, ...config.env }, stderr: 'pipe',
      }));
    });

    after(async () => {
      await client?.close();
      rmSync(folder, { recursive: true, force: true });
      rmSync(dataDir, { recursive: true, force: true });
    });

    test('the host starts the shipped .exe with the mode flag and nothing else', () => {
      assert.deepEqual(config, {
        command: `${serverPath(extension)}/server/lumaket-mcp.exe`,
        args: variant.args,
      });
      assert.deepEqual(readdirSync(extension).sort(), ['README.md', 'licenses', 'manifest.json', 'server']);
    });

    test('initialize names the server the manifest describes', () => {
      assert.equal(client.getServerVersion().name, manifest.name);
      assert.equal(client.getServerVersion().version, manifest.version);
    });

    test("tools/list is the manifest's tools", async () => {
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map(({ name, description }) => ({ name, description })), manifest.tools);
      assert.equal(tools.some((tool) => tool.name === 'save_snippet'), variant.writes);
    });

    test('search and get_snippet read the default library', async () => {
      const found = await client.callTool({ name: 'search_snippets', arguments: { query: 'regards' } });
      assert.equal(found.isError, false, JSON.stringify(found));
      assert.deepEqual(found.structuredContent.snippets.map((s) => s.binding), [';sig']);
      const snippet = await client.callTool({ name: 'get_snippet', arguments: { binding: ';addr' } });
      assert.equal(snippet.isError, false, JSON.stringify(snippet));
      assert.equal(snippet.structuredContent.phrase, '12 Sample Street\nSpringfield 00000');
    });

    test(variant.writes ? 'save_snippet saves into the library' : 'save_snippet is not offered', async () => {
      const request = { name: 'save_snippet', arguments: { title: 'Bundle', phrase: 'Saved through the bundle', binding: ';bdl' } };
      if (variant.writes) {
        const saved = await client.callTool(request);
        assert.equal(saved.isError, false, JSON.stringify(saved));
        assert.equal(saved.structuredContent.created, true);
      } else {
        await assert.rejects(client.callTool(request), /Unknown tool: save_snippet/);
      }
      const read = await client.callTool({ name: 'get_snippet', arguments: { binding: ';bdl' } });
      if (variant.writes) assert.equal(read.structuredContent?.phrase, 'Saved through the bundle', JSON.stringify(read));
      else assert.deepEqual(read, { content: [{ type: 'text', text: 'No snippet matches' }], isError: true });
    });
  });
}
