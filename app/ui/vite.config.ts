import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";

/**
 * The page paints its first frame (index.html) before the interface's script has loaded: the style
 * sheet goes into the page itself, since a linked one in the head holds every paint until it has
 * loaded, and the module script loads async, since the engine paints a page this small only once
 * its parsing has ended, which a deferred script holds back until the script has run.
 */
function firstFramePage(): Plugin {
  return {
    name: "quorvane-first-frame-page",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, { bundle }) {
        let page = html;
        for (const [file, asset] of Object.entries(bundle ?? {})) {
          if (asset.type !== "asset" || !file.endsWith(".css")) continue;
          const css = String(asset.source);
          if (/<\/style/i.test(css)) throw new Error(`${file} cannot go inside a <style> element`);
          const link = new RegExp(`<link rel="stylesheet" crossorigin href="/${file.replace(/[.]/g, "\\.")}">`);
          if (!link.test(page)) throw new Error(`the page does not link ${file}`);
          page = page.replace(link, () => `<style>${css}</style>`);
          delete bundle![file];
        }
        const script = '<script type="module" crossorigin';
        if (!page.includes(script)) throw new Error("the page has no module script");
        return page.replace(script, '<script type="module" async crossorigin');
      },
    },
  };
}

// One module script under /assets/, content-hashed, and the page with its style sheet inside; nothing
// else is copied, so the embedded table holds exactly the page and the script.
export default defineConfig({
  plugins: [react(), firstFramePage()],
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
