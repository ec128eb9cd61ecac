/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** "1" in automation builds (dev, asan presets), which carry test-only aids; absent in release. */
  readonly VITE_QUORVANE_AUTOMATION?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
