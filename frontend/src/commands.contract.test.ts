import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, expectTypeOf, it } from 'vitest';
import { createBridge } from './bridgeCore';
import contract from './commands.contract.json';
import { COMMANDS, type CommandName } from './commands';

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
    for (const entry of [...contract.commands, ...contract.plugin, ...contract.otherPlatforms]) {
      expect(typeof entry.args, entry.command).toBe('object');
      for (const key of Object.keys(entry.args)) expect(key, entry.command).toMatch(/^[a-z][a-zA-Z]*$/);
    }
    for (const entry of contract.commands) expect(entry.command).not.toContain('plugin:');
    for (const entry of contract.plugin) expect(entry.command).toMatch(/^plugin:[a-z]+\|[a-z_]+$/);
  });

  it('names the commands of the typed table, each with exactly its argument keys', () => {
    const entries = [...contract.commands, ...contract.plugin, ...contract.otherPlatforms];
    expect([...listed].sort()).toEqual(Object.keys(COMMANDS).sort());
    for (const entry of entries) {
      const row = COMMANDS[entry.command as CommandName];
      expect(Object.keys(entry.args).sort(), entry.command).toEqual([...row.argKeys].sort());
    }
  });

  // Checked by the type check of `make test`: each line below must fail to compile.
  it('refuses unknown commands and wrong arguments at compile time, and types the results', async () => {
    const { invoke } = createBridge(async () => ({ status: 200, contentType: 'application/json', body: 'null' }));
    // @ts-expect-error not a command
    await invoke('no_such_command');
    // @ts-expect-error a misspelt argument key
    await invoke('wait_api_ready', { timeout_ms: 5000 });
    // @ts-expect-error arguments left out
    await invoke('select_proxy');
    // @ts-expect-error an argument of the wrong type
    await invoke('set_proxy_mode', { mode: 'tunnel' });
    expectTypeOf(invoke('has_credentials')).resolves.toEqualTypeOf<boolean>();
    expectTypeOf(invoke('copy_recent_logs', { maxLines: 200 })).resolves.toEqualTypeOf<string>();
  });
});
