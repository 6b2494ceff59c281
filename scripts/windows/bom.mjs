// Writes the CycloneDX 1.6 JSON bill of materials of a
// Windows release: lumaket-mcp.exe, identified by its SHA-256, and every
// component built into it, each with the Debian source package and version
// it was built from, its licence and the SHA-256 of that package's upstream
// tarball.
//   node scripts/windows/bom.mjs VERSION EXE SOURCES_TSV OUTPUT
// SOURCES_TSV is the record of scripts/windows/build-deps (sources.tsv in
// its prefix: "package version tarball sha256" a line); what each component
// is comes from packaging/bom/components.json. Fails, writing nothing, when
// a component's source package is not in the record.
import { createHash, randomUUID } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [version, exe, sourcesTsv, output] = process.argv.slice(2);
if (!output) {
  console.error('usage: node bom.mjs VERSION EXE SOURCES_TSV OUTPUT');
  process.exit(2);
}
const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const { components } = JSON.parse(readFileSync(join(root, 'packaging/bom/components.json'), 'utf8'));

// package -> { version, tarball, sha256 }
function readSources(file) {
  const sources = new Map();
  for (const line of readFileSync(file, 'utf8').split('\n').filter(Boolean)) {
    const [name, packageVersion, tarball, sha256] = line.split('\t');
    sources.set(name, { version: packageVersion, tarball, sha256 });
  }
  return sources;
}

function source(sources, name) {
  const found = sources.get(name);
  if (!found) throw new Error(`${sourcesTsv} has no source package ${name}`);
  return found;
}

// The package URL of a Debian source package: the version's '+' and other
// reserved characters percent-encoded.
function purl(name, packageVersion) {
  return `pkg:deb/debian/${name}@${encodeURIComponent(packageVersion)}?arch=source`;
}

function component(entry, sources) {
  const built = source(sources, entry.source);
  const properties = [{ name: 'lumaket:source-tarball', value: built.tarball }];
  if (entry.builtBy) {
    const by = source(sources, entry.builtBy);
    properties.push({ name: 'lumaket:debian-build-package', value: `${entry.builtBy} ${by.version}` });
  }
  return {
    type: 'library',
    'bom-ref': entry.ref,
    name: entry.name,
    version: built.version,
    description: entry.description,
    scope: 'required',
    hashes: [{ alg: 'SHA-256', content: built.sha256 }],
    licenses: [{ expression: entry.licenses }],
    purl: purl(entry.source, built.version),
    properties,
  };
}

function bom(sources) {
  const exeHash = createHash('sha256').update(readFileSync(exe)).digest('hex');
  const built = components.map((entry) => component(entry, sources));
  return {
    bomFormat: 'CycloneDX',
    specVersion: '1.6',
    serialNumber: `urn:uuid:${randomUUID()}`,
    version: 1,
    metadata: {
      timestamp: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
      component: {
        type: 'application',
        'bom-ref': 'lumaket-mcp',
        name: 'lumaket-mcp',
        version,
        description: 'lumaket-mcp.exe for Windows x86-64: one statically linked program, the same in the zip, the MCP Bundles and the Windows Installer package.',
        hashes: [{ alg: 'SHA-256', content: exeHash }],
      },
    },
    components: built,
    dependencies: [{ ref: 'lumaket-mcp', dependsOn: built.map((c) => c['bom-ref']) }],
  };
}

try {
  writeFileSync(output, `${JSON.stringify(bom(readSources(sourcesTsv)), null, 2)}\n`);
} catch (error) {
  console.error(`bill of materials: ${error.message}`);
  process.exit(1);
}
