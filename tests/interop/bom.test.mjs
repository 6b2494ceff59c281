// Checks the bill of materials of a Windows release: valid CycloneDX, and
// naming every component linked into lumaket-mcp.exe with the version of the
// Debian source package the build used, found here independently of the
// script that wrote it: the versions scripts/windows/build-deps pins, the
// installed MinGW-w64 toolchain, and the symbols of the linked .exe.
// Run: node --test bom.test.mjs, with LUMAKET_BOM (the .cdx.json),
// LUMAKET_RELEASE_EXE (the .exe the release holds), LUMAKET_LINKED_EXE (the
// same before stripping) and LUMAKET_SOURCE_DIR set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import * as CDX from '@cyclonedx/cyclonedx-library';
import parseSpdx from 'spdx-expression-parse';

const env = process.env;
for (const name of ['LUMAKET_BOM', 'LUMAKET_RELEASE_EXE', 'LUMAKET_LINKED_EXE', 'LUMAKET_SOURCE_DIR']) {
  assert.ok(env[name], `${name} must be set`);
}
const text = readFileSync(env.LUMAKET_BOM, 'utf8');
const bom = JSON.parse(text);

// The Debian source packages the build pins, by their variable.
function pinned(variable) {
  const script = readFileSync(join(env.LUMAKET_SOURCE_DIR, 'scripts/windows/build-deps'), 'utf8');
  return new RegExp(`^${variable}=(\\S+)$`, 'm').exec(script)[1];
}

function installed(format, binaryPackage) {
  return execFileSync('dpkg-query', ['-W', `-f=${format}`, binaryPackage], { encoding: 'utf8' });
}

// What the runtimes were built from: MinGW-w64's own source package, and
// the GCC sources that Debian's MinGW-w64 compilers are built with.
const mingw = installed('${source:Version}', 'mingw-w64-x86-64-dev');
const gcc = /\bgcc-\d+ \(= ([^)]+)\)/.exec(installed('${Built-Using}', 'g++-mingw-w64-x86-64-posix'))[1];
const icu = pinned('ICU_VERSION');
const nlohmann = pinned('NLOHMANN_VERSION');

// name -> [source package, version, symbols that only that component puts
// into the .exe]. ICU's symbols carry its major version, nlohmann::json's
// inline namespace its full version.
const expected = {
  'SQLite': ['sqlite3', pinned('SQLITE_VERSION'), [/^sqlite3_open_v2$/]],
  'PCRE2': ['pcre2', pinned('PCRE2_VERSION'), [/^pcre2_compile_8$/]],
  'ICU': ['icu', icu, [new RegExp(`^ucasemap_utf8ToLower_${icu.split('.')[0]}$`)]],
  'nlohmann::json': ['nlohmann-json3', nlohmann,
    [new RegExp(`json_abi_v${nlohmann.replace(/-.*/, '').replaceAll('.', '_')}`)]],
  'MinGW-w64 runtime': ['mingw-w64', mingw, [/^_pei386_runtime_relocator$/, /^__mingw_vsnprintf$/]],
  'winpthreads': ['mingw-w64', mingw, [/^pthread_create$/]],
  'GCC runtime libraries': ['gcc-12', gcc, [/^__cxa_begin_catch$/, /^_Unwind_Resume$/]],
};

test('the bill of materials is valid CycloneDX 1.6', async () => {
  assert.equal(bom.specVersion, '1.6');
  const validator = new CDX.Validation.JsonStrictValidator(CDX.Spec.Version.v1dot6);
  assert.equal(await validator.validate(text), null);
});

test('it describes the released .exe', () => {
  const { component } = bom.metadata;
  assert.equal(basename(env.LUMAKET_BOM), `lumaket-mcp-${component.version}-windows-x86_64.cdx.json`);
  const sha256 = createHash('sha256').update(readFileSync(env.LUMAKET_RELEASE_EXE)).digest('hex');
  assert.deepEqual(component.hashes, [{ alg: 'SHA-256', content: sha256 }]);
  assert.deepEqual(bom.dependencies, [{ ref: component['bom-ref'], dependsOn: bom.components.map((c) => c['bom-ref']) }]);
});

test('it names each linked component with the version the build used', () => {
  const symbols = execFileSync('x86_64-w64-mingw32-nm', ['-C', env.LUMAKET_LINKED_EXE], { encoding: 'utf8', maxBuffer: 1 << 28 })
    .split('\n').map((line) => line.split(' ').slice(2).join(' '));
  assert.deepEqual(bom.components.map((c) => c.name).sort(), Object.keys(expected).sort());
  for (const component of bom.components) {
    const [source, version, linked] = expected[component.name];
    assert.equal(component.version, version, component.name);
    assert.equal(component.purl, `pkg:deb/debian/${source}@${encodeURIComponent(version)}?arch=source`);
    for (const symbol of linked) {
      assert.ok(symbols.some((s) => symbol.test(s)), `${component.name}: no symbol ${symbol} in the .exe`);
    }
  }
});

test('each component has an SPDX licence and the SHA-256 of its source tarball', () => {
  for (const component of bom.components) {
    assert.equal(component.licenses.length, 1, component.name);
    assert.doesNotThrow(() => parseSpdx(component.licenses[0].expression), component.name);
    assert.equal(component.hashes.length, 1, component.name);
    assert.equal(component.hashes[0].alg, 'SHA-256');
    assert.match(component.hashes[0].content, /^[0-9a-f]{64}$/);
    const tarball = component.properties.find((p) => p.name === 'lumaket:source-tarball').value;
    assert.ok(tarball.startsWith(`${component.purl.split('/')[2].split('@')[0]}_`), tarball);
  }
});
