// How the Node tests start the server: the Linux build directly, or a
// Windows .exe through Wine when LUMAKET_WINE names Wine's loader (wine64).
// The Wine prefix and its persistent wineserver come from the environment
// that scripts/windows/test sets up (WINEPREFIX, WINEDEBUG, ...).
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { userInfo } from 'node:os';
import { join } from 'node:path';

export const wine = process.env.LUMAKET_WINE || null;

// A host path as the server sees it: Wine maps the Unix root to drive Z:.
export function serverPath(path) {
  return wine ? `Z:${path.replaceAll('/', '\\')}` : path;
}

// The command and arguments that start `exe` with `args`.
export function serverCommand(exe, args) {
  return wine ? { command: wine, args: [exe, ...args] } : { command: exe, args };
}

// The environment of a server whose own files (the log, and the library
// when no --db is given) go under `folder`. Linux: a home of its own. Wine:
// Wine sets a Windows process's profile folders itself and ignores ours, so
// the server uses the prefix's user folders, which scripts/windows/test
// keeps for the tests (wineLocalAppData).
export function serverEnv(folder) {
  if (wine) return { ...process.env };
  const home = join(folder, 'home');
  mkdirSync(home, { recursive: true });
  return { HOME: home, PATH: process.env.PATH };
}

// The log file of a server started with serverEnv(folder): in the data
// folder under the local application data folder, also when --db names a
// library elsewhere.
export function serverLogFile(folder) {
  const local = wine ? wineLocalAppData() : join(folder, 'home', '.local', 'share');
  return join(local, 'Tavrimonics', 'Lumaket', 'data', 'lumaket-mcp.log');
}

// Under Wine, the Unix path of the Windows user's local application data
// folder (%LOCALAPPDATA%; Wine names its user after the Unix one).
export function wineLocalAppData() {
  return join(process.env.WINEPREFIX, 'drive_c', 'users', userInfo().username, 'AppData', 'Local');
}

// Runs the server once with empty input: on an empty library file it brings
// the file to the current schema and exits.
export function runOnce(exe, args, env) {
  const { command, args: all } = serverCommand(exe, args);
  execFileSync(command, all, { input: '', env });
}
