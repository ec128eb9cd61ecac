import { useEffect } from "react";
import { center, currentMonitor, setSize } from "../ipc";

/** Height left free of the monitor for the system's panels and the window frame, logical pixels. */
const HEIGHT_MARGIN = 28;

/** The window's logical size at start for a monitor: two thirds of its width, its height less the margin. */
export function startupWindowSize(monitor: { size: { width: number; height: number }; scaleFactor: number }) {
  const w = monitor.size.width / monitor.scaleFactor;
  const h = monitor.size.height / monitor.scaleFactor;
  return { width: Math.round((w * 2) / 3), height: Math.round(h - HEIGHT_MARGIN) };
}

/**
 * After the first render: sizes the window for its monitor and centres it. Without a monitor, or
 * when a shell call fails, the configured size stays; nothing is shown or logged.
 */
export function useWindowSizing() {
  useEffect(() => {
    let cancelled = false;
    (async () => {
      const monitor = await currentMonitor();
      if (!monitor || cancelled) return;
      const { width, height } = startupWindowSize(monitor);
      await setSize(width, height);
      await center();
    })().catch(() => {});
    return () => {
      cancelled = true;
    };
  }, []);
}
