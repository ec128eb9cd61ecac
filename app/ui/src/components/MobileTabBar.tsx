import { useAppStore } from "../store/useAppStore";
import type { MobileTab } from "../types/master";
import "./MobileTabBar.css";
import { TabList, type TabItem } from "./TabList";

export function MobileTabBar() {
  const mode = useAppStore((s) => s.mode);
  const mobileTab = useAppStore((s) => s.mobileTab);
  const setMobileTab = useAppStore((s) => s.setMobileTab);
  const slaveRunning = useAppStore((s) => s.slaveRunning);

  const connect = (
    <>
      Connect
      {mode === "slave" && slaveRunning && <span className="mobile-tab-bar__dot" aria-hidden="true" />}
    </>
  );
  const tabs: TabItem<MobileTab>[] = [
    { id: "connect", label: connect },
    { id: "data", label: "Data" },
    mode === "master" ? { id: "blocks", label: "Blocks" } : { id: "template", label: "Template" },
    { id: "log", label: "Log" },
  ];

  return (
    <nav className="mobile-tab-bar">
      <TabList tabs={tabs} selected={mobileTab} onSelect={setMobileTab} label="Views" className="mobile-tab-bar__tabs" tabClassName="mobile-tab-bar__tab" />
    </nav>
  );
}
