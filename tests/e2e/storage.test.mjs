// Local storage lives in the engine's profile under XDG_DATA_HOME and survives a restart.
import assert from "node:assert/strict";
import { after, it } from "node:test";
import { freshDataDirs, startSession, waitFor } from "./lib/harness.mjs";

const dirs = freshDataDirs();
after(() => dirs.remove());

it("a local-storage value survives a restart of the program", async () => {
  const first = await startSession(dirs);
  try {
    assert.equal(await first.browser.execute(() => localStorage.getItem("quorvane-e2e-probe")), null);
    await first.browser.execute(() => localStorage.setItem("quorvane-e2e-probe", "kept"));
  } finally {
    await first.close();
  }

  const second = await startSession(dirs);
  try {
    assert.notEqual(second.programPid, first.programPid);
    const value = await waitFor(
      () => second.browser.execute(() => localStorage.getItem("quorvane-e2e-probe")),
      "the stored value",
      5_000,
    ).catch(() => null);
    assert.equal(value, "kept");
  } finally {
    await second.close();
  }
});
