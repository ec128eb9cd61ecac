import { useCallback, useMemo, useRef } from "react";
import { buildTags } from "../lib/buildTags";
import { buildValueRows, type ValueRows } from "../lib/buildValueRows";
import { pollLine } from "../lib/commLogText";
import { useAppStore } from "../store/useAppStore";
import type { ConnectConfig, TagArg, TagValue } from "../types/backend";
import type { TcpFormValues } from "../types/master";
import { useModbusMaster, type ModbusMaster } from "./useModbusMaster";

/** The poll interval sent and used: the form's, or 1000 ms when it holds 0 or no number. */
export function pollIntervalOf(form: Pick<TcpFormValues, "pollInterval">): number {
  const ms = Number(form.pollInterval);
  return Number.isNaN(ms) || ms === 0 ? 1000 : ms;
}

/** The "config" argument of "connect", keys in the order sent. */
export function connectionArgs(form: TcpFormValues, endianness: ConnectConfig["endianness"]): ConnectConfig {
  return {
    host: String(form.host),
    port: Number(form.port),
    unit_id: Number(form.unitId),
    timeout_ms: 5000,
    poll_interval_ms: pollIntervalOf(form),
    endianness,
  };
}

/** The number a write sends: for "bool" 1 for "true" and 0 otherwise, else the text as a number (NaN when it is none). */
export function writeNumber(valueText: string, type: string): number {
  if (type === "bool") return valueText === "true" ? 1 : 0;
  return Number(valueText);
}

export interface MasterWorkspace {
  master: ModbusMaster;
  /** The value rows of every block, built as they are read. */
  valueRows: ValueRows;
  handleConnect: (form: TcpFormValues) => Promise<void>;
  handleDisconnect: () => Promise<void>;
  /** "Cancel connection" of the TCP form. */
  handleCancel: () => void;
  /** The write dialog's submit, for the tag in `editingTag`. */
  handleWrite: (valueText: string, type: string) => Promise<void>;
}

/**
 * The poll line of a successful read, in master mode: the rows of every block as that reply fills
 * them ("Poll #{count}: first…last (n regs) ({latency}ms)"). In slave mode the master polls on
 * without lines.
 */
function writePollLine(reply: TagValue[], count: number, latencyMs: number) {
  const s = useAppStore.getState();
  if (s.mode !== "master") return;
  const line = pollLine(count, buildValueRows(s.blocks, reply, s.useOneBased, s.displayFormat), latencyMs);
  if (line) s.addLog("rx", line);
}

/**
 * The root's actions of the master workspace around `useModbusMaster`: connect and disconnect with
 * their log lines, the write handler and the value rows. The poll line is written by the read that
 * succeeds, and the error lines by the exchange that fails (`useModbusMaster`).
 */
export function useMasterWorkspace(): MasterWorkspace {
  const master = useModbusMaster({ onPoll: writePollLine });
  const { connect, cancel, disconnect, readTags, writeTag, startPolling, stopPolling, isConnected } = master;
  const blocks = useAppStore((s) => s.blocks);
  const useOneBased = useAppStore((s) => s.useOneBased);
  const displayFormat = useAppStore((s) => s.displayFormat);
  const addLog = useAppStore((s) => s.addLog);

  const valueRows = useMemo(() => buildValueRows(blocks, master.values, useOneBased, displayFormat), [blocks, master.values, useOneBased, displayFormat]);

  const handleConnect = useCallback(
    async (form: TcpFormValues) => {
      const config = connectionArgs(form, useAppStore.getState().endianness);
      addLog("info", `Connecting to ${config.host}:${config.port}…`);
      if (!(await connect(config))) return;
      addLog("rx", "Connected");
      const current = useAppStore.getState().blocks;
      const tags = buildTags(current);
      startPolling(tags, config.poll_interval_ms);
      addLog("info", `Polling ${tags.length} registers (${current.length} blocks) every ${config.poll_interval_ms}ms`);
    },
    [addLog, connect, startPolling],
  );

  const handleDisconnect = useCallback(async () => {
    stopPolling();
    await disconnect();
    addLog("info", "Disconnected");
  }, [addLog, disconnect, stopPolling]);

  const handleCancel = useCallback(() => {
    cancel();
    addLog("info", "Connection cancelled");
  }, [addLog, cancel]);

  // One write at a time: a second press of "Write" while the first is on its way sends nothing.
  const writing = useRef(false);
  const handleWrite = useCallback(
    async (valueText: string, type: string) => {
      const state = useAppStore.getState();
      const editing = state.editingTag;
      if (!editing || writing.current) return;
      writing.current = true;
      try {
        addLog("tx", `Write ${valueText} (${type}) to ${editing.name}`);
        // The dialog's choice decides only between a bool and a number; the row's own type is written.
        const rowType = buildValueRows(state.blocks, [], false, "dec").find(editing.name)?.type ?? editing.type;
        const area = editing.area;
        const tag: TagArg = { name: editing.name, address: editing.address, quantity: 1, area, register_area: area, type: type === "bool" ? "uint16" : rowType, scale: 1 };
        await writeTag(tag, writeNumber(valueText, type));
        // The read after the write, while there is a connection to read: a write that found it lost
        // has said so, and a read could only add "Not connected".
        if (isConnected()) void readTags(buildTags(useAppStore.getState().blocks));
        useAppStore.getState().setEditingTag(null);
      } finally {
        writing.current = false;
      }
    },
    [addLog, isConnected, readTags, writeTag],
  );

  return { master, valueRows, handleConnect, handleDisconnect, handleCancel, handleWrite };
}
