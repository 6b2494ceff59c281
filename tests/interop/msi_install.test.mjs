// Installs the Windows Installer package as an administrator deploys it
// (msiexec, silently) into a fresh Wine prefix, and follows one user's copy
// through its life: install, a session of the SDK client against the
// installed .exe on the user's default library, repair, removal, an upgrade
// from the previous version, and a refused downgrade. The library, its
// journal and the server's log stay byte for byte what they were across
// every step. The steps run in order, each on what the one before left.
// Run: node --test msi_install.test.mjs, inside the fresh prefix
// (WINEPREFIX, its wineserver running), with LUMAKET_WINE, LUMAKET_SOURCE_DIR,
// LUMAKET_MSI and LUMAKET_MSI_PREVIOUS (the release's package and one built
// from the same sources with a lower version), LUMAKET_RELEASE_EXE (the .exe
// the release holds) and LUMAKET_SIGNING_CA (the authority it is signed by).
import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { runOnce, wine, wineLocalAppData } from './server_host.mjs';

const env = process.env;
for (const name of ['LUMAKET_SOURCE_DIR', 'LUMAKET_MSI', 'LUMAKET_MSI_PREVIOUS', 'LUMAKET_RELEASE_EXE', 'LUMAKET_SIGNING_CA']) {
  assert.ok(env[name], `${name} must be set`);
}
assert.ok(wine, 'LUMAKET_WINE must be set');

const dataDir = join(wineLocalAppData(), 'Tavrimonics', 'Lumaket', 'data');
const programs = join(wineLocalAppData(), 'Programs');
const installDir = join(programs, 'lumaket-mcp');

// Each Wine process gets a bound, so that a hung one fails its step.
const timeout = 180_000;

function wineOutput(args) {
  return execFileSync(wine, args, { encoding: 'utf8', timeout }).replaceAll('\r', '');
}

// msiexec's exit status (Wine passes on its low 8 bits: 0 is success).
function msiexec(...args) {
  return spawnSync(wine, ['msiexec', ...args, '/qn'], { stdio: 'ignore', timeout }).status;
}

function winPath(path) {
  return `Z:${path.replaceAll('/', '\\')}`;
}

// A package's properties (msitools' msiinfo).
function msiProperty(msi, name) {
  const table = execFileSync('msiinfo', ['export', msi, 'Property'], { encoding: 'utf8' });
  const row = table.split(/\r?\n/).find((line) => line.startsWith(`${name}\t`));
  return row?.split('\t')[1];
}

// A GUID as Windows Installer's registry keys spell it.
function packedGuid(guid) {
  const hex = guid.replace(/[{}-]/g, '');
  const reverse = (s) => [...s].reverse().join('');
  const swapped = hex.slice(16).match(/../g).map(reverse).join('');
  return reverse(hex.slice(0, 8)) + reverse(hex.slice(8, 12)) + reverse(hex.slice(12, 16)) + swapped;
}

// The product codes Windows Installer has registered for this user under
// the package's upgrade code: what it finds when it looks for copies.
function installedProducts() {
  const key = `HKCU\\Software\\Microsoft\\Installer\\UpgradeCodes\\${packedGuid(msiProperty(env.LUMAKET_MSI, 'UpgradeCode'))}`;
  const result = spawnSync(wine, ['reg', 'query', key], { encoding: 'utf8', timeout });
  if (result.error) throw result.error;
  if (result.status !== 0) return [];
  return [...result.stdout.matchAll(/^\s+([0-9A-F]{32})\s/gm)].map((m) => m[1]);
}

function productOf(msi) {
  return packedGuid(msiProperty(msi, 'ProductCode'));
}

// Every file in the data folder, with its bytes.
function dataFiles() {
  return Object.fromEntries(readdirSync(dataDir).sort().map((name) => [name, readFileSync(join(dataDir, name))]));
}

describe('the Windows Installer package, installed by msiexec /qn', () => {
  let exe;  // the installed .exe as the README names it, with %LOCALAPPDATA% expanded
  let exeUnix;
  const version = msiProperty(env.LUMAKET_MSI, 'ProductVersion');
  const previousVersion = msiProperty(env.LUMAKET_MSI_PREVIOUS, 'ProductVersion');
  const runVersion = () => wineOutput([exe, '--version']);

  before(() => {
    exe = `${wineOutput(['cmd', '/c', 'echo %LOCALAPPDATA%']).trim()}\\Programs\\lumaket-mcp\\lumaket-mcp.exe`;
    exeUnix = wineOutput(['winepath', '-u', exe]).trim();
    assert.equal(existsSync(programs), false, 'the prefix is not fresh');
  });

  test('is a per-user package that asks for no rights and refuses ALLUSERS', () => {
    const summary = execFileSync('msiinfo', ['suminfo', env.LUMAKET_MSI], { encoding: 'utf8' });
    const source = Number(/^Source: (\d+)/m.exec(summary)[1]);
    assert.equal(source & 8, 8, 'the package must not ask for elevated privileges');
    assert.equal(msiProperty(env.LUMAKET_MSI, 'ALLUSERS'), undefined);
    assert.notEqual(msiexec('/i', winPath(env.LUMAKET_MSI), 'ALLUSERS=1'), 0);
    assert.equal(existsSync(programs), false);
    assert.deepEqual(installedProducts(), []);
    const [older, newer] = [previousVersion, version].map((v) => v.split('.').map(Number));
    const first = older.findIndex((n, i) => n !== newer[i]);
    assert.ok(first >= 0 && older[first] < newer[first], `${previousVersion} is not below ${version}`);
  });

  test('installs the signed .exe, README and licences where the README says', () => {
    assert.equal(msiexec('/i', winPath(env.LUMAKET_MSI)), 0);
    assert.deepEqual(readdirSync(installDir).sort(), ['README.md', 'licenses', 'lumaket-mcp.exe']);
    assert.ok(readdirSync(join(installDir, 'licenses')).includes('SQLite.txt'));
    assert.deepEqual(readFileSync(exeUnix), readFileSync(env.LUMAKET_RELEASE_EXE));
    execFileSync('osslsigncode', ['verify', '-CAfile', env.LUMAKET_SIGNING_CA, '-in', exeUnix], { stdio: 'pipe' });
    assert.deepEqual(installedProducts(), [productOf(env.LUMAKET_MSI)]);
    assert.equal(runVersion(), `lumaket-mcp ${version}\n`);
  });

  test('the SDK client completes a session against it on the default library', async () => {
    mkdirSync(dataDir, { recursive: true });
    const db = join(dataDir, 'lumaket.db');
    writeFileSync(db, '');
    runOnce(exe, [], process.env);
    execFileSync('sqlite3', [db], { input: readFileSync(join(env.LUMAKET_SOURCE_DIR, 'demo/library.sql')) });
    const client = new Client({ name: 'lumaket-msi', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: wine, args: [exe], env: process.env, stderr: 'pipe' }));
    try {
      assert.equal(client.getServerVersion().version, version);
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name), ['search_snippets', 'get_snippet', 'render_snippet', 'list_categories']);
      const found = await client.callTool({ name: 'search_snippets', arguments: { query: 'regards' } });
      assert.deepEqual(found.structuredContent.snippets.map((s) => s.binding), [';sig'], JSON.stringify(found));
    } finally {
      await client.close();
    }
    // A save of Lumaket's that is still only in the journal, as when Lumaket
    // is running: losing the journal would lose it.
    execFileSync('sqlite3', ['-cmd', '.dbconfig no_ckpt_on_close on', db,
      "UPDATE snippets SET favorite = 1 - favorite WHERE title = 'Home address'"]);
    assert.deepEqual(Object.keys(dataFiles()).filter((f) => f !== 'lumaket.db-shm'),
      ['lumaket-mcp.log', 'lumaket.db', 'lumaket.db-wal']);
  });

  // Wine's msiexec does not implement /f, so repair runs as the README
  // gives it: REINSTALL with every file rewritten.
  test('repair puts back a damaged .exe and a deleted README', () => {
    const readme = join(installDir, 'README.md');
    const readmeBytes = readFileSync(readme);
    writeFileSync(exeUnix, 'damaged');
    rmSync(readme);
    assert.equal(msiexec('/i', winPath(env.LUMAKET_MSI), 'REINSTALL=ALL', 'REINSTALLMODE=amus'), 0);
    assert.deepEqual(readFileSync(exeUnix), readFileSync(env.LUMAKET_RELEASE_EXE));
    assert.deepEqual(readFileSync(readme), readmeBytes);
    assert.deepEqual(installedProducts(), [productOf(env.LUMAKET_MSI)]);
  });

  test('removal leaves no program files and the library, journal and log untouched', () => {
    const before = dataFiles();
    assert.equal(msiexec('/x', winPath(env.LUMAKET_MSI)), 0);
    assert.equal(existsSync(programs), false, 'Programs\\lumaket-mcp or an empty Programs is left');
    const key = spawnSync(wine, ['reg', 'query', 'HKCU\\Software\\lumaket-mcp'], { stdio: 'ignore', timeout });
    assert.equal(key.error, undefined);
    assert.notEqual(key.status, 0, 'HKCU\\Software\\lumaket-mcp is left');
    assert.deepEqual(installedProducts(), []);
    assert.deepEqual(dataFiles(), before);
  });

  test('the new version replaces the previous one in place', () => {
    const before = dataFiles();
    assert.equal(msiexec('/i', winPath(env.LUMAKET_MSI_PREVIOUS)), 0);
    assert.equal(runVersion(), `lumaket-mcp ${previousVersion}\n`);
    assert.deepEqual(installedProducts(), [productOf(env.LUMAKET_MSI_PREVIOUS)]);
    assert.equal(msiexec('/i', winPath(env.LUMAKET_MSI)), 0);
    assert.deepEqual(installedProducts(), [productOf(env.LUMAKET_MSI)]);
    assert.deepEqual(readdirSync(programs), ['lumaket-mcp']);
    assert.deepEqual(readdirSync(installDir).sort(), ['README.md', 'licenses', 'lumaket-mcp.exe']);
    assert.equal(runVersion(), `lumaket-mcp ${version}\n`);
    assert.deepEqual(dataFiles(), before);
  });

  test('the previous version is refused over the new one', () => {
    assert.notEqual(msiexec('/i', winPath(env.LUMAKET_MSI_PREVIOUS)), 0);
    assert.deepEqual(installedProducts(), [productOf(env.LUMAKET_MSI)]);
    assert.equal(runVersion(), `lumaket-mcp ${version}\n`);
  });
});
