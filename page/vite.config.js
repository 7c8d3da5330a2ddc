import { defineConfig } from 'vite';

export default defineConfig({
  // JSX with React's automatic runtime; no React plugin needed.
  oxc: { jsx: { runtime: 'automatic' } },
  server: { host: '127.0.0.1', port: 1430, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // Every font file stays a file of its own (the stylesheet names them), never a data: address.
    assetsInlineLimit: 0,
    modulePreload: false,
    sourcemap: false,
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{js,jsx}'],
  },
});
