import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { useAppStore } from "../store/useAppStore";
import { ErrorBoundary } from "./ErrorBoundary";
import { RenderFaultProbe } from "./RenderFaultProbe";
import { StatusBar } from "./StatusBar";
import { TitleBar } from "./TitleBar";

describe("TitleBar", () => {
  it("shows the product name and only the Info button while nothing is connected or offered", () => {
    render(<TitleBar title="Quorvane" connected={false} onDisconnect={vi.fn()} onInfo={vi.fn()} />);
    expect(screen.getByText("Quorvane")).toBeInTheDocument();
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(["Info"]);
  });

  it("orders update, Disconnect and Info, and each runs its action", async () => {
    const user = userEvent.setup();
    const onUpdate = vi.fn();
    const onDisconnect = vi.fn();
    const onInfo = vi.fn();
    render(<TitleBar title="Quorvane" connected onDisconnect={onDisconnect} onInfo={onInfo} onUpdate={onUpdate} updateVersion="1.4.0" />);
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(["Update available: v1.4.0", "Disconnect", "Info"]);
    expect(screen.getByRole("button", { name: "Update available: v1.4.0" })).toHaveTextContent("Update v1.4.0");
    await user.click(screen.getByRole("button", { name: "Update available: v1.4.0" }));
    await user.click(screen.getByRole("button", { name: "Disconnect" }));
    await user.click(screen.getByRole("button", { name: "Info" }));
    expect([onUpdate.mock.calls.length, onDisconnect.mock.calls.length, onInfo.mock.calls.length]).toEqual([1, 1, 1]);
  });
});

describe("StatusBar", () => {
  it("shows Disconnected alone while not connected, also with a latency and count kept", () => {
    render(<StatusBar connected={false} latency={13} pollCount={5} error={null} />);
    expect(screen.getByRole("contentinfo")).toHaveTextContent(/^Disconnected$/);
  });

  it("shows the latency and the poll count in digit grouping while connected", () => {
    render(<StatusBar connected latency={13} pollCount={1234567} error={null} />);
    expect(screen.getByRole("contentinfo")).toHaveTextContent("Connected13ms1,234,567 polls");
  });

  it("announces an error whenever one is set", () => {
    render(<StatusBar connected={false} latency={0} pollCount={0} error="Connection failed: refused" />);
    expect(screen.getByRole("alert")).toHaveTextContent("Connection failed: refused");
  });
});

function Thrower({ fail }: { fail: () => boolean }) {
  if (fail()) throw new Error("boom in a view");
  return <p>view is fine</p>;
}

describe("ErrorBoundary", () => {
  it("shows the error panel, logs [render error], and Try again renders the page anew with the store intact", async () => {
    const user = userEvent.setup();
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    let failing = true;
    useAppStore.getState().setBottomTab("trend");
    render(
      <ErrorBoundary>
        <Thrower fail={() => failing} />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading", { name: "Render error" })).toBeInTheDocument();
    // The message, an empty line, then the stack trace.
    expect(screen.getByRole("alert").querySelector("pre")!.textContent).toMatch(/^boom in a view\n\nError: boom in a view\n\s+at Thrower/);
    expect(consoleError.mock.calls.some((c) => c[0] === "[render error]" && (c[1] as Error).message === "boom in a view" && String(c[2]).includes("Thrower"))).toBe(true);

    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByRole("heading", { name: "Render error" })).toBeInTheDocument();

    failing = false;
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("view is fine")).toBeInTheDocument();
    expect(useAppStore.getState().bottomTab).toBe("trend");
  });

  it("catches a thrown value that is not an Error", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function ThrowsText(): never {
      throw "plain text";
    }
    render(
      <ErrorBoundary>
        <ThrowsText />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("alert").querySelector("pre")!.textContent).toMatch(/^plain text\n\nError: plain text/);
  });

  it("leaves errors of event handlers alone", async () => {
    const user = userEvent.setup();
    function Clicker() {
      const [n, setN] = useState(0);
      return (
        <button
          type="button"
          onClick={() => {
            setN(n + 1);
            throw new Error("handler");
          }}
        >
          clicked {n}
        </button>
      );
    }
    const onError = vi.fn((e: ErrorEvent) => e.preventDefault());
    window.addEventListener("error", onError);
    render(
      <ErrorBoundary>
        <Clicker />
      </ErrorBoundary>,
    );
    await user.click(screen.getByRole("button"));
    window.removeEventListener("error", onError);
    expect(screen.queryByRole("heading", { name: "Render error" })).not.toBeInTheDocument();
    expect(screen.getByRole("button")).toHaveTextContent("clicked 1");
  });
});

describe("RenderFaultProbe (automation builds)", () => {
  it("throws once on Ctrl+Alt+Shift+F and renders nothing after Try again", async () => {
    const user = userEvent.setup();
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <ErrorBoundary>
        <p>page</p>
        <RenderFaultProbe />
      </ErrorBoundary>,
    );
    await user.keyboard("f");
    expect(screen.getByText("page")).toBeInTheDocument();
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "F", ctrlKey: true, altKey: true, shiftKey: true }));
    });
    expect(screen.getByRole("heading", { name: "Render error" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("page")).toBeInTheDocument();
  });
});
