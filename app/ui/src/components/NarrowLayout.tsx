import type { ReactNode } from "react";
import { useAppStore } from "../store/useAppStore";
import { MobileTabBar } from "./MobileTabBar";
import "./NarrowLayout.css";

interface NarrowLayoutProps {
  connect: ReactNode;
  data: ReactNode;
  /** The read-block editor in master mode, the device-template panel in slave mode. */
  side: ReactNode;
  log: ReactNode;
}

/** One view at a time, chosen by the tab bar under it. There is no traffic view and no trend chart here. */
export function NarrowLayout({ connect, data, side, log }: NarrowLayoutProps) {
  const mobileTab = useAppStore((s) => s.mobileTab);
  const mode = useAppStore((s) => s.mode);

  let view: ReactNode = null;
  if (mobileTab === "connect") view = connect;
  else if (mobileTab === "data") view = data;
  else if (mobileTab === "log") view = log;
  // "blocks" belongs to master mode and "template" to slave mode; the other mode shows nothing.
  else if ((mobileTab === "blocks" && mode === "master") || (mobileTab === "template" && mode === "slave")) view = side;

  return (
    <>
      <main className="narrow-layout" role="tabpanel">
        {view}
      </main>
      <MobileTabBar />
    </>
  );
}
