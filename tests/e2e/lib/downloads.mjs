// A home of the test's own whose XDG download folder is configured, so a test reads exactly the files
// the program saved there. Pass `env` to the session.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { waitFor } from "./harness.mjs";

export function downloadFolder() {
  const root = mkdtempSync(join(tmpdir(), "quorvane-downloads-"));
  const home = join(root, "home");
  const config = join(root, "config");
  const folder = join(root, "Downloads-of-test");
  for (const dir of [home, config, folder]) mkdirSync(dir, { recursive: true });
  writeFileSync(join(config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${folder}"\n`);
  const files = () => readdirSync(folder).filter((f) => !f.startsWith("."));
  return {
    env: { HOME: home, XDG_CONFIG_HOME: config },
    folder,
    files,
    /**
     * Waits for one new file whose name matches `pattern` (not among `before`) to hold exactly
     * `expected` (a Buffer); answers its name. The shell reserves the name first and writes the
     * bytes when the download has finished.
     */
    async expect(pattern, before, expected) {
      const name = await waitFor(() => files().find((f) => pattern.test(f) && !before.includes(f)), `a download named like ${pattern}`, 10_000);
      let got = null;
      await waitFor(() => (got = readFileSync(join(folder, name))).equals(expected), `the bytes of ${name}`, 10_000).catch(() => {
        throw new Error(`${name} holds ${JSON.stringify(got?.toString("utf8"))}, expected ${JSON.stringify(expected.toString("utf8"))}`);
      });
      return name;
    },
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}
