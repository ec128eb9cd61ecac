import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { useAppStore } from "../store/useAppStore";
import { installFakeBridge } from "../test/fakeBridge";
import type { ScanResult } from "../types/backend";
import { NetworkScanSection } from "./NetworkScanSection";

let bridge: ReturnType<typeof installFakeBridge> | undefined;
afterEach(() => bridge?.remove());

const logLines = () => useAppStore.getState().log.map((e) => `${e.direction} ${e.message}`);

describe("network scan section", () => {
  it("disables Scan while the field is empty", () => {
    render(<NetworkScanSection />);
    expect(screen.getByRole("button", { name: "Scan" })).toBeDisabled();
  });

  it.each<[string, () => ScanResult[], string[], string[]]>([
    [
      "lists the hosts that answered, in reply order, with unknown for a missing name",
      () => [
        { ip: "127.0.0.3", port_open: false, hostname: "quiet" },
        { ip: "127.0.0.9", port_open: true, hostname: null },
        { ip: "127.0.0.7", port_open: true, hostname: "plc-7" },
        { ip: "127.0.0.8", port_open: true, hostname: "" },
      ],
      ["info Scanning 127.0.0.0/24 on port 502...", "info Scan complete: 3 devices found on port 502"],
      ["127.0.0.9 unknown", "127.0.0.7 plc-7", "127.0.0.8 unknown"],
    ],
    [
      "shows no list when nobody answered",
      () => [{ ip: "127.0.0.1", port_open: false, hostname: null }],
      ["info Scanning 127.0.0.0/24 on port 502...", "info Scan complete: 0 devices found on port 502"],
      [],
    ],
    [
      "reports a refusal with the back end's text",
      () => {
        throw "Invalid subnet: 127.0.0";
      },
      ["info Scanning 127.0.0.0/24 on port 502...", "error Scan failed: Invalid subnet: 127.0.0"],
      [],
    ],
  ])("%s", async (_name, reply, lines, rows) => {
    const user = userEvent.setup();
    bridge = installFakeBridge({ scan_network: reply });
    render(<NetworkScanSection />);
    await user.type(screen.getByRole("textbox", { name: "Subnet" }), "127.0.0");
    await user.click(screen.getByRole("button", { name: "Scan" }));
    await waitFor(() => expect(useAppStore.getState().scanning).toBe(false));
    expect(bridge.calls).toEqual([{ cmd: "scan_network", args: { subnet: "127.0.0", port: 502 } }]);
    expect(logLines()).toEqual(lines);
    const list = screen.queryByRole("list", { name: "Scan results" });
    expect(list ? [...list.querySelectorAll("button")].map((b) => [...b.children].map((c) => c.textContent).join(" ")) : []).toEqual(rows);
  });

  it("reads ... and refuses a second scan while one runs", async () => {
    const user = userEvent.setup();
    let answer: (r: ScanResult[]) => void = () => {};
    bridge = installFakeBridge({ scan_network: () => new Promise<ScanResult[]>((ok) => (answer = ok)) });
    render(<NetworkScanSection />);
    await user.type(screen.getByRole("textbox", { name: "Subnet" }), "127.0.0");
    await user.click(screen.getByRole("button", { name: "Scan" }));
    const busy = screen.getByRole("button", { name: "..." });
    expect(busy).toBeDisabled();
    await user.click(busy);
    expect(bridge.calls).toHaveLength(1);
    answer([]);
    expect(await screen.findByRole("button", { name: "Scan" })).toBeEnabled();
  });

  it("takes a picked host into the connection form without connecting", async () => {
    const user = userEvent.setup();
    bridge = installFakeBridge({ scan_network: () => [{ ip: "127.0.0.7", port_open: true, hostname: null }] });
    const picked: string[] = [];
    useAppStore.getState().setTcpFormValues({ host: "127.0.0.1", port: 1502, unitId: 3, pollInterval: 250 });
    render(<NetworkScanSection onPick={(ip) => picked.push(ip)} />);
    await user.type(screen.getByRole("textbox", { name: "Subnet" }), "127.0.0");
    await user.click(screen.getByRole("button", { name: "Scan" }));
    await user.click(await screen.findByRole("button", { name: /127\.0\.0\.7/ }));
    const s = useAppStore.getState();
    expect(s.tcpFormValues).toEqual({ host: "127.0.0.7", port: 1502, unitId: 3, pollInterval: 250 });
    expect(s.formKey).toBe(1);
    expect(picked).toEqual(["127.0.0.7"]);
    expect(logLines().at(-1)).toBe("info Selected 127.0.0.7");
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["scan_network"]);
  });
});
