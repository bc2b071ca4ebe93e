// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { INTER_LICENSE_PATH, staticAssetFiles } from '../../build/staticAssets.ts';

describe('assets shipped with the page', () => {
  it('carry the interface font licence with the flags and the world map', () => {
    const files = staticAssetFiles();
    const licence = files.get(INTER_LICENSE_PATH)?.().toString('utf8') ?? '';
    expect(licence).toContain('SIL Open Font License');
    expect(licence).toContain('Inter Project Authors');
    expect(files.has('flags/jp.svg')).toBe(true);
    expect(files.has('geo/countries-110m.json')).toBe(true);
  });
});
