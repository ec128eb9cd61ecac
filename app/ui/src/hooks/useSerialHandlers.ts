import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { invoke } from "../ipc/commands";
import { errorText } from "../lib/errorText";
import { serialConfig } from "../lib/serial";
import { useAppStore } from "../store/useAppStore";
import type { TagArg } from "../types/backend";

/** What the serial handlers need of the master workspace's connection and poll loop. */
export interface SerialMaster {
  /** The master's connected state now (read at the moment it is needed, not when the handler was made). */
  isConnected: () => boolean;
  /** Counts the master as connected after a serial connect. */
  markConnected: () => void;
  /** The tags of the read blocks. */
  tags: () => TagArg[];
  startPolling: (tags: TagArg[], intervalMs: number) => void;
  stopPolling: () => void;
}

/** The serial port list: asked for whenever a serial form is on show; a refusal gives an empty list. */
export function useSerialPortList() {
  const mode = useAppStore((s) => s.mode);
  const transport = useAppStore((s) => s.transport);
  const slaveTransport = useAppStore((s) => s.slaveTransport);
  useEffect(() => {
    const shown = (mode === "master" && transport === "rtu") || (mode === "slave" && slaveTransport === "rtu");
    if (!shown) return;
    const { setSerialPorts } = useAppStore.getState();
    invoke("list_serial_ports").then(setSerialPorts, () => setSerialPorts([]));
  }, [mode, transport, slaveTransport]);
}

/** The root's serial handlers: auto-detection, the serial connect and the bus scan. */
export function useSerialHandlers(master: SerialMaster) {
  const masterRef = useRef(master);
  useLayoutEffect(() => {
    masterRef.current = master;
  });
  /** Set by the master's disconnect while a bus scan runs, so the scan's end does not restart polling. */
  const disconnectDuringScanRef = useRef(false);

  const handleAutoDetect = useCallback(async () => {
    const s = useAppStore.getState();
    if (s.rtuPort === "") return;
    s.setAutoDetecting(true);
    s.addLog("info", `Auto-detecting RTU on ${s.rtuPort}...`);
    try {
      const found = await invoke("auto_detect_rtu", { portName: s.rtuPort, unitId: s.rtuUnitId });
      if (found) {
        s.setRtuBaud(found.baud_rate);
        s.setRtuParity(found.parity);
        s.setRtuStopBits(found.stop_bits);
        s.setRtuDataBits(found.data_bits);
        s.addLog("rx", `Detected: ${found.baud_rate} baud, ${found.parity} parity, ${found.stop_bits} stop`);
      } else {
        s.addLog("error", "Auto-detect failed: no valid config found");
      }
    } catch (error) {
      s.addLog("error", `Auto-detect error: ${errorText(error)}`);
    } finally {
      useAppStore.getState().setAutoDetecting(false);
    }
  }, []);

  const handleConnectRtu = useCallback(async () => {
    const s = useAppStore.getState();
    if (s.rtuPort === "") {
      s.addLog("error", "No serial port selected");
      return;
    }
    try {
      if (s.rtuPortManual) {
        s.addLog("info", `Connecting virtual RTU ${s.rtuPort}…`);
        await invoke("connect_rtu_virtual", { unitId: s.rtuUnitId });
      } else {
        s.addLog("info", `Connecting RTU ${s.rtuPort} @ ${s.rtuBaud} baud…`);
        const config = serialConfig(s.rtuPort, s.rtuBaud, s.rtuDataBits, s.rtuStopBits, s.rtuParity);
        await invoke("connect_rtu", { serialConfig: config, unitId: s.rtuUnitId, timeoutMs: s.rtuTimeout });
      }
    } catch (error) {
      s.addLog("error", `RTU connect failed: ${errorText(error)}`);
      return;
    }
    const m = masterRef.current;
    s.addLog("rx", "RTU connected");
    m.markConnected();
    const tags = m.tags();
    m.startPolling(tags, s.rtuPollInterval);
    s.addLog("info", `Polling ${tags.length} registers via RTU every ${s.rtuPollInterval}ms (timeout ${s.rtuTimeout}ms)`);
  }, []);

  const handleBusScan = useCallback(async () => {
    const s = useAppStore.getState();
    const m = masterRef.current;
    if (!m.isConnected()) {
      s.addLog("error", "Not connected — connect to a serial port first");
      return;
    }
    if (s.rtuPort === "" || s.rtuPortManual) {
      s.addLog("error", "Select a real serial port for bus scanning");
      return;
    }
    s.setBusScanning(true);
    s.setBusScanResults([]);
    s.addLog("info", `Scanning bus IDs ${s.busScanStart}–${s.busScanEnd} (reg ${s.busScanAddr}, ${s.busScanArea})…`);
    m.stopPolling();
    try {
      const results = await invoke("scan_bus", {
        registerAddress: s.busScanAddr,
        registerArea: s.busScanArea,
        startId: s.busScanStart,
        endId: s.busScanEnd,
      });
      s.setBusScanResults(results);
      s.addLog("rx", `Bus scan complete: ${results.length} device(s) found`);
    } catch (error) {
      s.addLog("error", `Bus scan failed: ${errorText(error)}`);
    } finally {
      useAppStore.getState().setBusScanning(false);
      const now = masterRef.current;
      if (now.isConnected() && !disconnectDuringScanRef.current) now.startPolling(now.tags(), useAppStore.getState().rtuPollInterval);
      disconnectDuringScanRef.current = false;
    }
  }, []);

  return { handleAutoDetect, handleConnectRtu, handleBusScan, disconnectDuringScanRef };
}
