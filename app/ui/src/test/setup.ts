import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { useAppStore } from "../store/useAppStore";

// Every test starts from the store as it was created, and an empty local storage.
afterEach(() => {
  cleanup();
  useAppStore.setState(useAppStore.getInitialState(), true);
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});
