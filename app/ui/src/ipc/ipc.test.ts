import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Channel, invoke, listen } from "./index";
import { invokeRaw } from "./invoke";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";

let fake: FakeBridge;
let sendToChannel: (m: unknown) => void = () => {};
beforeEach(() => {
  fake = installFakeBridge({
    "plugin:updater|download_and_install": (_, send) => {
      sendToChannel = send;
      return null;
    },
  });
});
afterEach(() => fake.remove());

describe("ipc", () => {
  it("rejects with the bridge's error text itself", async () => {
    await expect(invokeRaw("Connect")).rejects.toBe("Command Connect not found");
  });

  it("listen registers a callback and its unlisten removes it and tells the shell", async () => {
    const seen: unknown[] = [];
    const unlisten = await listen("tcp-event", (e) => seen.push(e.payload));
    fake.emit("tcp-event", 7);
    expect(seen).toEqual([7]);
    expect(fake.listening()).toEqual(["tcp-event"]);

    unlisten();
    // The shell dropped the listener the listen made (the fake drops it by the event id it answered),
    // and the page its callback.
    expect(fake.calls[1].cmd).toBe("plugin:event|unlisten");
    expect(fake.listening()).toEqual([]);
    expect(fake.callbackCount()).toBe(0);
  });

  it("a channel travels as its callback id and receives messages", async () => {
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    await invoke("plugin:updater|download_and_install", { rid: 1, onEvent: channel });
    expect(fake.calls[0].args).toEqual({ rid: 1, onEvent: `__CHANNEL__:${channel.id}` });
    sendToChannel({ event: "Finished" });
    expect(got).toEqual([{ event: "Finished" }]);
  });
});
