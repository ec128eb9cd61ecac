import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { ErrorBoundary } from "./components/ErrorBoundary";
import "./styles/theme.css";
import "./styles/shared.css";
import "./styles/firstFrame.css";

/** Mounts the interface into the root, replacing the first frame that index.html painted. */
function mount() {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <ErrorBoundary>
        <App />
      </ErrorBoundary>
    </StrictMode>,
  );
}

// The script loads without holding the page's parsing (so the first frame paints meanwhile) and may
// therefore run before the root is parsed.
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", mount, { once: true });
else mount();
