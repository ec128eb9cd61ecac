import { useEffect, useState } from "react";
import { appVersion } from "./ipc";

export function App() {
  const [version, setVersion] = useState("");

  useEffect(() => {
    appVersion().then(setVersion, () => {});
  }, []);

  return (
    <main className="app">
      <h1 className="title">Quorvane</h1>
      <span className="mono" data-testid="app-version">
        {version && `v${version}`}
      </span>
    </main>
  );
}
