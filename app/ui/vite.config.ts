import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// One module script and one stylesheet under /assets/, content-hashed; nothing else is copied, so
// the embedded table holds exactly the page, the script and the stylesheet.
export default defineConfig({
  plugins: [react()],
  publicDir: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: { output: { inlineDynamicImports: true, assetFileNames: "assets/index-[hash][extname]" } },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["src/test/setup.ts"],
    // Tests that render the whole page take seconds in jsdom while other builds load the machine.
    testTimeout: 20_000,
  },
});
