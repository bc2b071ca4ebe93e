import { defineConfig } from 'vitest/config';

// Browser tests: the built page in Debian's chromium (see e2e/harness.ts).
export default defineConfig({
  test: {
    root: __dirname,
    include: ['**/*.test.ts'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
