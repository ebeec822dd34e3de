import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('.', import.meta.url))

export default defineConfig({
  root,
  base: '/',
  plugins: [vue()],
  server: { port: 5175, strictPort: true },
  preview: { port: 5175, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // Keep every image a separate hashed file: the shell serves them by path.
    assetsInlineLimit: 0,
    rollupOptions: {
      output: { chunkFileNames: 'assets/index-[hash].js' },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.js'],
    exclude: ['node_modules/**', 'dist/**'],
    restoreMocks: true,
  },
})
