/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { staticAssets } from './build/staticAssets.ts';

// The built page is served by the desktop shell from app://localhost/, so asset
// URLs are absolute from the root ("/assets/...") and nothing is fetched from
// anywhere else.
export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss(), staticAssets()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The web view supports <link rel="modulepreload"> natively; the polyfill
    // would only add a fetch() path we do not need.
    modulePreload: { polyfill: false },
    // Source maps are not shipped inside the executable.
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // The variant chunks load lazily; on a busy build machine that takes seconds.
    testTimeout: 20_000,
    unstubGlobals: true,
  },
});
