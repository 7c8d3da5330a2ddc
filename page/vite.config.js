import { defineConfig } from 'vite';

export default defineConfig({
  // JSX with React's automatic runtime; no React plugin needed.
  oxc: { jsx: { runtime: 'automatic' } },
  // The website link's label (the maker's domain) comes from the build setting KVO_WEBSITE_LABEL.
  define: { __KVO_WEBSITE_LABEL__: JSON.stringify(process.env.KVO_WEBSITE_LABEL || 'morvainaudio.com') },
  server: { host: '127.0.0.1', port: 1430, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // Every font file stays a file of its own (the stylesheet names them), never a data: address.
    assetsInlineLimit: 0,
    modulePreload: false,
    sourcemap: false,
    rollupOptions: {
      // lucide-react marks its modules "use client", which means nothing in a single page.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{js,jsx}'],
  },
});
