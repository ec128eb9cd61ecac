// Pressing Write in the write dialog without an edit writes back what the device holds, in every data
// type and every display format: the dialog starts with the exact value, not the rounded, hexadecimal or
// binary text the table shows. Against the libmodbus device, in the real window.
import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { sessionForThisFile, startDevice, waitFor } from "./lib/harness.mjs";
import { addBlock, blockTab, connectTo, deleteAllBlocks, disconnect, leftPanel, rowCells, waitForLog } from "./lib/master.mjs";

const current = sessionForThisFile();

/** The device's words of a value of a type, high word first (word order AB CD). */
function words(type, value) {
  const v = new DataView(new ArrayBuffer(8));
  if (type === "float32") v.setFloat32(0, value);
  else if (type === "float64") v.setFloat64(0, value);
  else if (type === "int32") v.setInt32(0, value);
  else v.setInt16(0, value);
  const count = { float32: 2, float64: 4, int32: 2 }[type] ?? 1;
  return Array.from({ length: count }, (_, i) => v.getUint16(2 * i));
}

// One block per case, each a single item; the table shows each value rounded or in another base.
const CASES = [
  { name: "Flow", type: "float32", address: 0, value: 12345.5 }, // DEC 1.235e+4
  { name: "Temp", type: "float32", address: 10, value: -273.15 }, // HEX 0xFFFFFEEF
  { name: "Level", type: "int16", address: 20, value: -500 }, // BIN 1111111000001100
  { name: "Count", type: "int32", address: 30, value: -70000 },
  { name: "Gain", type: "float64", address: 40, value: 0.1 }, // DEC 0.100000000000000
  { name: "Raw", type: "uint16", address: 50, value: 65535 },
];

const tagOf = (c) => `${c.name}_${String(c.address).padStart(3, "0")}`;

describe("Write without an edit", () => {
  let device;
  after(() => device?.stop());

  it("leaves the device's words as they were, for every type in DEC, HEX and BIN", async () => {
    const b = current.browser;
    device = await startDevice("serve");
    await deleteAllBlocks(b);
    for (const c of CASES) {
      await addBlock(b, { name: c.name, start: c.address, qty: 1, type: c.type, area: "holding" });
      for (const [i, w] of words(c.type, c.value).entries()) assert.equal(await device.send(`set holding ${c.address + i} ${w}`), "ok");
    }
    await addBlock(b, { name: "Relay", start: 3, qty: 1, type: "uint16", area: "coil" });
    assert.equal(await device.send("set coil 3 1"), "ok");
    await connectTo(b, { port: device.port, pollInterval: 200 });
    await waitForLog(b, "Polling 7 registers (7 blocks) every 200ms");

    const deviceWords = async (c) => Promise.all(words(c.type, c.value).map((_, i) => device.send(`get holding ${c.address + i}`)));
    for (const format of ["dec", "hex", "bin"]) {
      await (await (await leftPanel(b)).$('[role="group"][aria-label="Display format"]')).$(`button=${format}`).click();
      for (const c of [...CASES, { name: "Relay", type: "coil", address: 3 }]) {
        const tag = tagOf(c);
        await (await blockTab(b, c.name)).click();
        await waitFor(async () => (await rowCells(b, tag))?.[4] !== "—", `${tag}'s value`);
        const shown = (await rowCells(b, tag))[4];
        await (await b.$(`//tbody/tr/td[1][normalize-space()="${tag}"]`)).click();
        const dialog = await b.$('[role="dialog"]');
        await dialog.waitForDisplayed({ timeout: 5_000 });
        // The device's words are cleared behind the open dialog: only the Write can bring them back.
        if (c.type === "coil") assert.equal(await device.send("set coil 3 0"), "ok");
        else for (const [i] of words(c.type, c.value).entries()) assert.equal(await device.send(`set holding ${c.address + i} 0`), "ok");
        await (await dialog.$("button=Write")).click();
        // The dialog closes once the device has answered the write.
        await waitFor(async () => !(await b.$('[role="dialog"]').isExisting()), "the dialog to close");
        if (c.type === "coil") {
          assert.equal(await device.send("get coil 3"), "1", `the coil stays on after Write in ${format} (shown ${shown})`);
        } else {
          const expected = words(c.type, c.value).map(String);
          assert.deepEqual(await deviceWords(c), expected, `${tag} (${c.type}) in ${format}, shown ${shown}`);
        }
      }
    }
    // What was sent: the exact values, whatever the table showed.
    for (const line of ["Write 12345.5 (float32) to Flow_000", "Write -273.15 (float32) to Temp_010", "Write -500 (int16) to Level_020", "Write 0.1 (float64) to Gain_040", "Write true (bool) to Relay_003"]) {
      await waitForLog(b, line);
    }
    await disconnect(b);
  });
});
