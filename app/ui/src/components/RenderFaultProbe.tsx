import { useEffect, useState } from "react";

/**
 * Automation builds only (never in a release build): the chord Ctrl+Alt+Shift+F makes this component
 * throw on its next render, so a browser test can show the error boundary's panel and its recovery
 * as a user would see them. The fault is one-shot: after "Try again" it renders nothing again.
 */
export function RenderFaultProbe() {
  const [armed, setArmed] = useState(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.altKey && e.shiftKey && e.key.toLowerCase() === "f") setArmed(true);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  if (armed) throw new Error("Render fault requested by the automation chord");
  return null;
}
