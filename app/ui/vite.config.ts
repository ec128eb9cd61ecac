import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";

/**
 * The page paints its first frame (index.html) before the interface's script has loaded. The style sheet
 * goes into the page itself, since a linked one in the head holds every paint until it has loaded. The
 * module script is fetched once the first frame is on screen: a script in the head holds the end of
 * parsing (the engine paints a page this small only then), and even loaded async its 0.5 MB arrive and
 * compile on the page's thread ahead of the first paint. A timer starts it as well, should the window
 * draw no frame (hidden at start).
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
        const script = /<script type="module" crossorigin src="([^"]+)"><\/script>\s*/;
        const src = script.exec(page)?.[1];
        if (!src) throw new Error("the page has no module script");
        const loader = `<script>
      // The interface's script, fetched once the first frame is on screen.
      (() => {
        let started = false;
        const start = () => {
          if (started) return;
          started = true;
          const script = document.createElement("script");
          script.type = "module";
          script.crossOrigin = "";
          script.src = ${JSON.stringify(src)};
          document.head.append(script);
        };
        requestAnimationFrame(() => setTimeout(start));
        setTimeout(start, 250);
      })();
    </script>
  </body>`;
        return page.replace(script, "").replace(/\s*<\/body>/, () => `\n    ${loader}`);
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
