import { useAppStore } from "../store/useAppStore";
import type { BottomTab } from "../types/master";
import "./BottomTabStrip.css";
import { TabList, type TabItem } from "./TabList";

export function BottomTabStrip() {
  const bottomTab = useAppStore((s) => s.bottomTab);
  const setBottomTab = useAppStore((s) => s.setBottomTab);
  const trendCount = useAppStore((s) => s.trendSeries.size);

  const tabs: TabItem<BottomTab>[] = [
    { id: "log", label: "Comm Log" },
    { id: "traffic", label: "Traffic" },
    { id: "trend", label: trendCount > 0 ? `Trend (${trendCount})` : "Trend" },
  ];

  return (
    <TabList tabs={tabs} selected={bottomTab} onSelect={setBottomTab} label="Bottom views" className="bottom-tabs" tabClassName="bottom-tabs__tab" />
  );
}
