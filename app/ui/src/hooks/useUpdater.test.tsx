import { act, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "../App";
import { useAppStore } from "../store/useAppStore";
import { installFakeBridge, type FakeHandler } from "../test/fakeBridge";
import type { UpdateDescription } from "../types/updates";
import { downloadProgressText, makeUpdateOffer, useUpdater } from "./useUpdater";

/** The bridge's calls by command name, in order. */
function installBridge(handlers: Record<string, FakeHandler>) {
  const bridge = installFakeBridge(handlers);
  return { ...bridge, names: () => bridge.calls.map((c) => c.cmd) };
}
afterEach(() => delete window.__QUORVANE_INTERNALS__);

const description = (version = "1.4.0"): UpdateDescription => ({
  rid: 7,
  currentVersion: "1.3.4",
  version,
  date: null,
  body: null,
  rawJson: {},
});
const logLines = () => useAppStore.getState().log.map((e) => `${e.direction} ${e.message}`);

describe("download progress text", () => {
  it.each([
    [0, 0, "Downloading..."],
    [500, 0, "Downloading..."],
    [1000, 3000, "Downloading... 33%"],
    [2000, 3000, "Downloading... 67%"],
    [3000, 3000, "Downloading... 100%"],
  ])("%i of %i bytes reads %s", (received, total, text) => {
    expect(downloadProgressText(received, total)).toBe(text);
  });
});

describe("install", () => {
  it("shows each progress text in turn, then restarts", async () => {
    const seen: (string | null)[] = [];
    const unsubscribe = useAppStore.subscribe((s) => seen.push(s.updateProgress));
    let restarted = false;
    const bridge = installBridge({
      "plugin:updater|download_and_install": (args, send) => {
        expect(args.rid).toBe(7);
        send({ event: "Started", data: { contentLength: 3000 } });
        send({ event: "Progress", data: { chunkLength: 1000 } });
        send({ event: "Progress", data: { chunkLength: 2000 } });
        send({ event: "Finished" });
        return null;
      },
      "plugin:process|restart": () => {
        restarted = true;
        return null;
      },
    });
    await makeUpdateOffer(description()).downloadAndInstall();
    unsubscribe();
    expect(seen).toEqual(["Downloading...", "Downloading... 33%", "Downloading... 100%", "Installing…", "Restarting…"]);
    expect(restarted).toBe(true);
    expect(bridge.callbackCount()).toBe(0);
  });

  it("stays at Downloading... without a content length", async () => {
    const seen: (string | null)[] = [];
    const unsubscribe = useAppStore.subscribe((s) => seen.push(s.updateProgress));
    installBridge({
      "plugin:updater|download_and_install": (_args, send) => {
        send({ event: "Started", data: {} });
        send({ event: "Progress", data: { chunkLength: 4096 } });
        send({ event: "Finished" });
        return null;
      },
      "plugin:process|restart": () => null,
    });
    await makeUpdateOffer(description()).downloadAndInstall();
    unsubscribe();
    expect(seen).toEqual(["Downloading...", "Installing…", "Restarting…"]);
  });

  it("logs a refused package with its reason and clears the progress so it can be tried again", async () => {
    let attempts = 0;
    const bridge = installBridge({
      "plugin:updater|download_and_install": (_args, send) => {
        attempts += 1;
        send({ event: "Started", data: { contentLength: 10 } });
        send({ event: "Progress", data: { chunkLength: 10 } });
        throw "the signature does not verify";
      },
      "plugin:process|restart": () => null,
    });
    const offer = makeUpdateOffer(description());
    await offer.downloadAndInstall();
    expect(useAppStore.getState().updateProgress).toBeNull();
    expect(logLines()).toEqual(["error Update failed: the signature does not verify"]);
    expect(bridge.names()).not.toContain("plugin:process|restart");
    await offer.downloadAndInstall();
    expect(attempts).toBe(2);
    expect(bridge.callbackCount()).toBe(0);
  });
  it("starts no second install while one runs, from whichever entry", async () => {
    let attempts = 0;
    let finish: (v: null) => void = () => {};
    installBridge({
      "plugin:updater|download_and_install": () => {
        attempts += 1;
        return new Promise<null>((ok) => (finish = ok));
      },
      "plugin:process|restart": () => null,
    });
    const offer = makeUpdateOffer(description());
    const first = offer.downloadAndInstall();
    await offer.downloadAndInstall();
    expect(attempts).toBe(1);
    finish(null);
    await first;
    expect(useAppStore.getState().updateProgress).toBe("Restarting…");
  });
});

describe("checks", { timeout: 20_000 }, () => {
  it("offers an update found at start in the banner, the title bar and the info dialog", async () => {
    const user = userEvent.setup();
    installBridge({
      "plugin:window|current_monitor": () => null,
      "plugin:app|version": () => "1.3.4",
      "plugin:updater|check": () => description("1.4.0"),
    });
    render(<App />);
    expect(await screen.findByText("Update available: v1.4.0")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Update to version 1.4.0" })).toHaveTextContent("Update");
    expect(screen.getByRole("button", { name: "Update available: v1.4.0" })).toHaveTextContent("Update v1.4.0");
    await user.click(within(screen.getByRole("banner")).getByRole("button", { name: "Info" }));
    const dialog = screen.getByRole("dialog", { name: "Application info" });
    expect(dialog).toHaveTextContent("v1.3.4");
    expect(screen.getByRole("button", { name: "Install v1.4.0" })).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Close" }));
    await user.click(screen.getByRole("button", { name: "Dismiss update" }));
    expect(screen.queryByText("Update available: v1.4.0")).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Update available: v1.4.0" })).not.toBeInTheDocument();
  });

  it("keeps a failed check at start silent", async () => {
    const bridge = installBridge({
      "plugin:window|current_monitor": () => null,
      "plugin:app|version": () => "1.3.4",
      "plugin:updater|check": () => {
        throw "connection refused";
      },
    });
    render(<App />);
    await waitFor(() => expect(bridge.names()).toContain("plugin:updater|check"));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(useAppStore.getState().log).toEqual([]);
    expect(useAppStore.getState().updateAvailable).toBeNull();
  });

  it.each([
    ["nothing newer", () => null, ["info You're up to date!"], false],
    ["a failure", () => {
      throw "garbage";
    }, ["error Update check failed"], false],
    ["a newer version", () => description("2.0.0"), [], true],
  ])("a manual check that finds %s", async (_what, check, lines, offered) => {
    const user = userEvent.setup();
    let atStart = true;
    installBridge({
      "plugin:window|current_monitor": () => null,
      "plugin:app|version": () => "1.3.4",
      "plugin:updater|check": () => {
        if (atStart) {
          atStart = false;
          return null;
        }
        return check();
      },
    });
    render(<App />);
    await user.click(within(screen.getByRole("banner")).getByRole("button", { name: "Info" }));
    await user.click(screen.getByRole("button", { name: "Check for Updates" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Checking…" })).toBeNull());
    expect(logLines()).toEqual(lines);
    expect(useAppStore.getState().updateAvailable !== null).toBe(offered);
  });

  it("does nothing on a manual check while an offer is held", async () => {
    const bridge = installBridge({ "plugin:app|version": () => "1.3.4", "plugin:updater|check": () => null });
    const hook = renderHook(() => useUpdater());
    await waitFor(() => expect(hook.result.current.appVersion).toBe("1.3.4"));
    useAppStore.getState().setUpdateAvailable(makeUpdateOffer(description()));
    bridge.calls.length = 0;
    await act(() => hook.result.current.handleCheckUpdate());
    expect(bridge.names()).toEqual([]);
    expect(useAppStore.getState().log).toEqual([]);
  });
});

describe("info dialog", { timeout: 20_000 }, () => {
  it("switches the theme and closes by a click outside", async () => {
    const user = userEvent.setup();
    installBridge({ "plugin:window|current_monitor": () => null, "plugin:app|version": () => "1.3.4", "plugin:updater|check": () => null });
    act(() => useAppStore.getState().setTheme("dark"));
    render(<App />);
    await user.click(within(screen.getByRole("banner")).getByRole("button", { name: "Info" }));
    await user.click(screen.getByRole("button", { name: "☾ Dark" }));
    expect(useAppStore.getState().theme).toBe("light");
    expect(screen.getByRole("button", { name: "☀ Light" })).toBeInTheDocument();
    await user.click(screen.getByRole("dialog", { name: "Application info" }).parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
