import { useEffect, type ReactNode } from "react";
import { InfoDialog } from "./components/InfoDialog";
import { NarrowLayout } from "./components/NarrowLayout";
import { RenderFaultProbe } from "./components/RenderFaultProbe";
import { StatusBar } from "./components/StatusBar";
import { TitleBar } from "./components/TitleBar";
import { UpdateBanner } from "./components/UpdateBanner";
import { WideLayout } from "./components/WideLayout";
import { useLayoutBreakpoint } from "./hooks/useLayoutBreakpoint";
import { useSerialPortList } from "./hooks/useSerialHandlers";
import { useThemeAttribute } from "./hooks/useThemeAttribute";
import { useUpdater } from "./hooks/useUpdater";
import { useWindowSizing } from "./hooks/useWindowSizing";
import { useAppStore } from "./store/useAppStore";
import "./App.css";

const noop = () => {};

/** The master's connection state, as the status and title bars read it. */
interface MasterStatus {
  connected: boolean;
  latency: number;
  pollCount: number;
  error: string | null;
}

export function App() {
  const mode = useAppStore((s) => s.mode);
  const theme = useAppStore((s) => s.theme);
  const isMobile = useAppStore((s) => s.isMobile);
  const bottomTab = useAppStore((s) => s.bottomTab);
  const slaveRunning = useAppStore((s) => s.slaveRunning);
  const blockCount = useAppStore((s) => s.blocks.length);
  const activeBlockTab = useAppStore((s) => s.activeBlockTab);
  const updateAvailable = useAppStore((s) => s.updateAvailable);
  const updateProgress = useAppStore((s) => s.updateProgress);
  const showInfo = useAppStore((s) => s.showInfo);
  const setShowInfo = useAppStore((s) => s.setShowInfo);
  const setUpdateAvailable = useAppStore((s) => s.setUpdateAvailable);
  const toggleTheme = useAppStore((s) => s.toggleTheme);

  useThemeAttribute(theme);
  useWindowSizing();
  useLayoutBreakpoint();
  useSerialPortList();

  // The selected block tab never points past the last block (a block deleted or a list imported).
  useEffect(() => {
    if (activeBlockTab >= blockCount) useAppStore.getState().setActiveBlockTab(Math.max(0, blockCount - 1));
  }, [activeBlockTab, blockCount]);

  // ── Master workspace: useModbusMaster and the root's actions (handleConnect, buildTags, …). ──
  const master: MasterStatus = { connected: false, latency: 0, pollCount: 0, error: null };

  const handleMasterDisconnect = noop;

  // ── Slave workspace and device templates: useSlaveSim. ──
  const handleSlaveStop = noop;

  // ── Updates. ──
  const { appVersion, checkingUpdate, handleCheckUpdate } = useUpdater();

  // ── Trend: useTrend. ──

  // ── Views of the layout's slots; each stays null until its view exists. ──

  // master panel: MasterPanel, with the network scan section and the serial form
  const masterPanel: ReactNode = null;

  // slave panel: SlavePanel
  const slavePanel: ReactNode = null;

  // block tabs and value table
  const valueTable: ReactNode = null;

  // slave register table
  const slaveRegisterTable: ReactNode = null;

  // read-block editor: ReadBlocksEditor
  const readBlocksEditor: ReactNode = null;

  // device-template panel: DeviceTemplatePanel
  const deviceTemplatePanel: ReactNode = null;

  // communication log: CommLog
  const commLog: ReactNode = null;

  // traffic view: TrafficLog (created only while its tab is chosen)
  const trafficLog: ReactNode = null;

  // trend chart: TrendChart
  const trendChart: ReactNode = null;

  // update banner: UpdateBanner
  const updateBanner: ReactNode = (
    <UpdateBanner updateAvailable={updateAvailable} updateProgress={updateProgress} onDismiss={() => setUpdateAvailable(null)} />
  );

  // dialogs: WriteValueDialog (while editingTag), InfoDialog (while showInfo), CustomTemplateDialog
  const dialogs: ReactNode = (
    <>
      {showInfo && (
        <InfoDialog
          appVersion={appVersion}
          toggleTheme={toggleTheme}
          checkingUpdate={checkingUpdate}
          handleCheckUpdate={() => void handleCheckUpdate()}
          updateAvailable={updateAvailable}
        />
      )}
    </>
  );

  // ── Layout. ──
  const connected = mode === "master" ? master.connected : slaveRunning;
  const left = mode === "master" ? masterPanel : slavePanel;
  const right = mode === "master" ? readBlocksEditor : deviceTemplatePanel;
  const dataArea =
    mode === "master" ? valueTable : slaveRunning ? slaveRegisterTable : <div className="slave-idle">Configure and start the slave server to view registers</div>;
  const bottomView = bottomTab === "log" ? commLog : bottomTab === "traffic" ? trafficLog : trendChart;

  return (
    <div className="app">
      <TitleBar
        title="Quorvane"
        connected={connected}
        onDisconnect={mode === "master" ? handleMasterDisconnect : handleSlaveStop}
        onInfo={() => setShowInfo(true)}
        onUpdate={updateAvailable ? () => void updateAvailable.downloadAndInstall() : undefined}
        updateVersion={updateAvailable?.version ?? null}
      />
      {updateBanner}
      {isMobile ? (
        <NarrowLayout connect={left} data={dataArea} side={right} log={commLog} />
      ) : (
        <WideLayout left={left} dataArea={dataArea} bottomView={bottomView} right={right} />
      )}
      <StatusBar connected={connected} latency={master.latency} pollCount={master.pollCount} error={master.error} />
      {dialogs}
      {import.meta.env.VITE_QUORVANE_AUTOMATION === "1" && <RenderFaultProbe />}
    </div>
  );
}
