import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import contract from './commands.contract.json';

// Every command name the page's sources pass to invoke(), found by reading them.
function invokedCommands(dir: string, found = new Set<string>()): Set<string> {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) invokedCommands(path, found);
    else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && name !== 'bridge.fake.ts') {
      const source = readFileSync(path, 'utf8');
      for (const m of source.matchAll(/invoke(?:<[^>(]*>)?\(\s*'([^']+)'/g)) found.add(m[1]);
      for (const m of source.matchAll(/windowCommand\('([^']+)'\)/g)) found.add(`plugin:window|${m[1]}`);
    }
  }
  return found;
}

describe('command contract', () => {
  // Calls the page makes only on another platform's native side are listed apart: the native
  // contract test checks the two lists above against this build.
  const listed = new Set([...contract.commands, ...contract.plugin, ...contract.otherPlatforms].map((e) => e.command));

  it('lists every command the page calls, and nothing it does not', () => {
    const used = invokedCommands(join(__dirname));
    expect([...used].filter((c) => !listed.has(c)).sort()).toEqual([]);
    expect([...listed].filter((c) => !used.has(c)).sort()).toEqual([]);
  });

  it('gives each entry an argument object with camelCase keys', () => {
    for (const entry of [...contract.commands, ...contract.plugin]) {
      expect(typeof entry.args, entry.command).toBe('object');
      for (const key of Object.keys(entry.args)) expect(key, entry.command).toMatch(/^[a-z][a-zA-Z]*$/);
    }
    for (const entry of contract.commands) expect(entry.command).not.toContain('plugin:');
    for (const entry of contract.plugin) expect(entry.command).toMatch(/^plugin:[a-z]+\|[a-z_]+$/);
  });
});
