import { useEffect, type ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import { BusScanner } from "./components/BusScanner";
import { CommLog } from "./components/CommLog";
import { CustomTemplateDialog } from "./components/CustomTemplateDialog";
import { DeviceTemplatePanel } from "./components/DeviceTemplatePanel";
import { InfoDialog } from "./components/InfoDialog";
import { MasterPanel } from "./components/MasterPanel";
import { MasterSerialForm } from "./components/MasterSerialForm";
import { NarrowLayout } from "./components/NarrowLayout";
import { NetworkScanSection } from "./components/NetworkScanSection";
import { ReadBlocksEditor } from "./components/ReadBlocksEditor";
import { RenderFaultProbe } from "./components/RenderFaultProbe";
import { SlavePanel } from "./components/SlavePanel";
import { SlaveSerialForm } from "./components/SlaveSerialForm";
import { SlaveRegisterTable } from "./components/SlaveRegisterTable";
import { StatusBar } from "./components/StatusBar";
import { TitleBar } from "./components/TitleBar";
import { TrafficLog } from "./components/TrafficLog";
import { TrendChart } from "./components/TrendChart";
import { UpdateBanner } from "./components/UpdateBanner";
import { ValueTable } from "./components/ValueTable";
import { WideLayout } from "./components/WideLayout";
import { WriteValueDialog } from "./components/WriteValueDialog";
import { useConnectionProfiles } from "./hooks/useConnectionProfiles";
import { useLayoutBreakpoint } from "./hooks/useLayoutBreakpoint";
import { useSlaveSim } from "./hooks/useSlaveSim";
import { useMasterWorkspace } from "./hooks/useMasterWorkspace";
import { useSerialHandlers, useSerialPortList } from "./hooks/useSerialHandlers";
import { useThemeAttribute } from "./hooks/useThemeAttribute";
import { useTrend } from "./hooks/useTrend";
import { useUpdater } from "./hooks/useUpdater";
import { useWindowSizing } from "./hooks/useWindowSizing";
import { buildTags } from "./lib/buildTags";
import { exportBlocksCsv, importBlocksCsv } from "./store/blocksCsvActions";
import { useAppStore } from "./store/useAppStore";
import "./App.css";

// The log and the trend change far more often than the rest of the page; these read the store
// themselves, so a new log line or sample redraws only its own view and not the whole root.

function CommLogView() {
  const log = useAppStore((s) => s.log);
  const addLog = useAppStore((s) => s.addLog);
  const setLog = useAppStore((s) => s.setLog);
  return <CommLog entries={log} onExport={(file) => addLog("info", `Log exported to ${file}`)} onClear={() => setLog([])} />;
}

function TrendView() {
  const trendSeries = useAppStore((s) => s.trendSeries);
  const trendWindow = useAppStore((s) => s.trendWindow);
  const setTrendWindow = useAppStore((s) => s.setTrendWindow);
  const setTrendSeries = useAppStore((s) => s.setTrendSeries);
  const theme = useAppStore((s) => s.theme);
  const remove = (name: string) =>
    setTrendSeries((prev) => {
      const next = new Map(prev);
      next.delete(name);
      return next;
    });
  return <TrendChart series={[...trendSeries.values()]} onRemove={remove} windowSec={trendWindow} onWindowChange={setTrendWindow} theme={theme} />;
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
  const showCustomDialog = useAppStore((s) => s.showCustomDialog);
  const setUpdateAvailable = useAppStore((s) => s.setUpdateAvailable);
  const toggleTheme = useAppStore((s) => s.toggleTheme);
  const bus = useAppStore(
    useShallow((s) => ({
    busScanning: s.busScanning,
    busScanResults: s.busScanResults,
    busScanAddr: s.busScanAddr,
    busScanArea: s.busScanArea,
    busScanStart: s.busScanStart,
    busScanEnd: s.busScanEnd,
    showBusScanner: s.showBusScanner,
    })),
  );
  const rtuPortManual = useAppStore((s) => s.rtuPortManual);
  const editingTag = useAppStore((s) => s.editingTag);
  const setEditingTag = useAppStore((s) => s.setEditingTag);

  useThemeAttribute(theme);
  useWindowSizing();
  useLayoutBreakpoint();
  useSerialPortList();

  // The selected block tab never points past the last block (a block deleted or a list imported).
  useEffect(() => {
    if (activeBlockTab >= blockCount) useAppStore.getState().setActiveBlockTab(Math.max(0, blockCount - 1));
  }, [activeBlockTab, blockCount]);

  // ── Master workspace: useModbusMaster and the root's actions (handleConnect, buildTags, …). ──
  const { master, valueRows, handleConnect, handleDisconnect, handleCancel, handleWrite } = useMasterWorkspace();
  const profiles = useConnectionProfiles();
  // The serial side of the master (every serial command is refused by this back end) shares its
  // connected state and poll loop.
  const { handleAutoDetect, handleConnectRtu, handleBusScan, disconnectDuringScanRef } = useSerialHandlers({
    isConnected: master.isConnected,
    markConnected: () => master.setConnected(true),
    tags: () => buildTags(useAppStore.getState().blocks),
    startPolling: master.startPolling,
    stopPolling: master.stopPolling,
  });
  const handleMasterDisconnect = () => {
    // Only a disconnect during a bus scan keeps the scan's end from restarting the polling; a mark
    // left from an earlier disconnect would stop the next scan from restarting it.
    if (useAppStore.getState().busScanning) disconnectDuringScanRef.current = true;
    void handleDisconnect();
  };

  // ── Slave workspace and device templates. ──
  // A serial or virtual slave starts through the serial forms' start (refused by this back end).
  const slave = useSlaveSim();
  const handleSlaveStop = () => void slave.handleSlaveStop();

  // ── Updates. ──
  const { appVersion, checkingUpdate, handleCheckUpdate } = useUpdater();

  // ── Trend: useTrend, sampling the rows of every block whatever tab or view is shown. ──
  const { toggleTrend } = useTrend(valueRows);

  // ── Views of the layout's slots; each stays null until its view exists. ──

  // master panel: MasterPanel, with the network scan section and the serial form
  const masterPanel: ReactNode = (
    <MasterPanel
      connected={master.connected}
      loading={master.loading}
      profiles={profiles}
      onConnect={(values) => void handleConnect(values)}
      onDisconnect={handleMasterDisconnect}
      onCancel={handleCancel}
      scanSection={<NetworkScanSection />}
      serialForm={
        <>
          <MasterSerialForm connected={master.connected} onAutoDetect={() => void handleAutoDetect()} onConnect={() => void handleConnectRtu()} onDisconnect={handleMasterDisconnect} />
          {master.connected && !rtuPortManual && (
            <BusScanner
              {...bus}
              disconnectDuringScanRef={disconnectDuringScanRef}
              onScan={() => void handleBusScan()}
              setBusScanAddr={useAppStore.getState().setBusScanAddr}
              setBusScanArea={useAppStore.getState().setBusScanArea}
              setBusScanStart={useAppStore.getState().setBusScanStart}
              setBusScanEnd={useAppStore.getState().setBusScanEnd}
              onToggleShow={() => useAppStore.getState().setShowBusScanner(!bus.showBusScanner)}
            />
          )}
        </>
      }
    />
  );

  // slave panel: SlavePanel
  const slavePanel: ReactNode = (
    <SlavePanel onSlaveStart={() => void slave.handleSlaveStart()} onSlaveStop={handleSlaveStop} serialForm={<SlaveSerialForm />} />
  );

  // block tabs and value table; the "Chart" column toggles the row's trend series (useTrend). The table reads
  // which tags are trended itself, so a new sample redraws the chart and not this root.
  // While connected, values of a failed poll are marked as not live.
  const valueTable: ReactNode = <ValueTable rows={valueRows} onToggleTrend={toggleTrend} stale={master.connected && master.stale} readAt={master.readAt} />;

  // slave register table
  const slaveRegisterTable: ReactNode = (
    <SlaveRegisterTable handleSlaveRegWrite={(address, value) => void slave.handleSlaveRegWrite(address, value)} onToggleLock={(i) => void slave.lockRegister(i)} />
  );

  // read-block editor: ReadBlocksEditor
  const readBlocksEditor: ReactNode = <ReadBlocksEditor onExportCsv={exportBlocksCsv} onImportCsv={() => void importBlocksCsv()} />;

  // device-template panel: DeviceTemplatePanel
  const deviceTemplatePanel: ReactNode = (
    <DeviceTemplatePanel
      applyProfile={(t) => void slave.applyProfile(t)}
      toggleSimulation={() => void slave.toggleSimulation()}
      saveCustomTemplate={slave.saveCustomTemplate}
    />
  );

  // communication log: CommLog
  const commLog: ReactNode = <CommLogView />;

  // traffic view: TrafficLog (created only while its tab is chosen)
  const trafficLog: ReactNode = bottomTab === "traffic" ? <TrafficLog /> : null;

  // trend chart: TrendChart
  const trendChart: ReactNode = <TrendView />;

  // update banner: UpdateBanner
  const updateBanner: ReactNode = (
    <UpdateBanner updateAvailable={updateAvailable} updateProgress={updateProgress} onDismiss={() => setUpdateAvailable(null)} />
  );

  // dialogs: WriteValueDialog (while editingTag), InfoDialog (while showInfo), CustomTemplateDialog
  const dialogs: ReactNode = (
    <>
      {showCustomDialog && <CustomTemplateDialog onSave={slave.saveCustomTemplate} />}
      {showInfo && (
        <InfoDialog
          appVersion={appVersion}
          toggleTheme={toggleTheme}
          checkingUpdate={checkingUpdate}
          handleCheckUpdate={() => void handleCheckUpdate()}
          updateAvailable={updateAvailable}
        />
      )}
      {editingTag && (
        <WriteValueDialog
          key={editingTag.name}
          address={editingTag.name}
          currentValue={editingTag.currentValue}
          currentDataType={editingTag.type}
          onSubmit={(value, type) => void handleWrite(value, type)}
          onCancel={() => setEditingTag(null)}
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
