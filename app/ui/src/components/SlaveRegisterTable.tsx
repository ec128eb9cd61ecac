import { Lock, LockOpen } from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import { hexWord } from "../lib/hex";
import { decodeTemplateRegisters, templateWordCount } from "../lib/templateHelpers";
import { useAppStore } from "../store/useAppStore";
import type { SimDeviceProfile } from "../types/backend";
import { fieldNumber } from "./NumberField";
import "./SlaveRegisterTable.css";

const PAGE_SIZE = 50;

/** The tooltip of the lock buttons while the simulation plays. */
export const LOCKS_WHILE_PLAYING = "Locks are fixed while the simulation plays: pause it to change them";

interface SlaveRegisterTableProps {
  handleSlaveRegWrite: (address: number, value: number) => void;
  /** Marks or unmarks a definition of the active template as locked. */
  onToggleLock: (index: number) => void;
}

/** The slave's holding registers: 50 to a page, each value editable; with a template, its decoded layout. */
export function SlaveRegisterTable({ handleSlaveRegWrite, onToggleLock }: SlaveRegisterTableProps) {
  const profile = useAppStore((s) => s.activeProfile);
  return profile ? <ProfileView profile={profile} onToggleLock={onToggleLock} /> : <PagedRegisters handleSlaveRegWrite={handleSlaveRegWrite} />;
}

function PagedRegisters({ handleSlaveRegWrite }: { handleSlaveRegWrite: (address: number, value: number) => void }) {
  const regs = useAppStore((s) => s.slaveRegs);
  const page = useAppStore((s) => s.slavePage);
  const setPage = useAppStore((s) => s.setSlavePage);
  const n = regs.length;
  const first = page * PAGE_SIZE;
  const end = Math.min(first + PAGE_SIZE, n);
  const pages = Math.ceil(n / PAGE_SIZE);

  const rows = [];
  for (let address = first; address < end; ++address) {
    rows.push(<RegisterRow key={address} address={address} value={regs[address]} onWrite={handleSlaveRegWrite} />);
  }

  const pager = pages > 1 && (
    <span className="slave-table__pager">
      <button type="button" disabled={page === 0} onClick={() => setPage(page - 1)}>
        Prev
      </button>
      <span className="mono">
        {page + 1}/{pages}
      </span>
      <button type="button" disabled={page >= pages - 1} onClick={() => setPage(page + 1)}>
        Next
      </button>
    </span>
  );

  return (
    <TableFrame title={`Registers ${first}-${end - 1} of ${n}`} extra={pager} heads={[["Addr", "num"], ["Hex"], ["Decimal"]]}>
      {rows}
    </TableFrame>
  );
}

/** A table's frame: a header line, then the column heads and the rows in a scrolling box. */
function TableFrame({ title, extra, heads, children }: { title: string; extra?: ReactNode; heads: [string, "num"?][]; children: ReactNode }) {
  return (
    <div className="slave-table">
      <div className="slave-table__header">
        <span>{title}</span>
        {extra}
      </div>
      <div className="slave-table__scroll">
        <table className="slave-table__table mono">
          <thead>
            <tr>
              {heads.map(([label, align]) => (
                <th key={label} className={align ? "th-sticky slave-table__num" : "th-sticky"}>
                  {label}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>{children}</tbody>
        </table>
      </div>
    </div>
  );
}

interface RegisterRowProps {
  address: number;
  value: number;
  onWrite: (address: number, value: number) => void;
}

/**
 * One register. Each keystroke that leaves a number from 0 to 65535 writes it at once; anything else
 * writes nothing and brings the stored value back. While the field is being typed in it keeps the
 * typed text, so a keystroke that lands before the last write's answer still extends what was typed.
 */
function RegisterRow({ address, value, onWrite }: RegisterRowProps) {
  const [typing, setTyping] = useState<string | null>(null);
  return (
    <tr>
      <td className="slave-table__num">{address}</td>
      <td>0x{hexWord(value)}</td>
      <td>
        <input
          className="slave-table__input"
          type="text"
          inputMode="numeric"
          aria-label={`Register ${address}`}
          value={typing ?? String(value)}
          onFocus={() => setTyping(String(value))}
          onBlur={() => setTyping(null)}
          onChange={(e) => {
            const v = fieldNumber(e.target.value);
            if (v >= 0 && v <= 65535) {
              setTyping(e.target.value);
              onWrite(address, v);
            } else {
              setTyping(String(value));
            }
          }}
        />
      </td>
    </tr>
  );
}

interface ProfileViewProps {
  profile: SimDeviceProfile;
  onToggleLock: (index: number) => void;
}

function ProfileView({ profile, onToggleLock }: ProfileViewProps) {
  const regs = useAppStore((s) => s.slaveRegs);
  const locked = useAppStore((s) => s.lockedRegs);
  // A simulation holds the locks it was started with; they change while it is paused.
  const playing = useAppStore((s) => s.simRunning);
  const first = profile.baseAddress;
  const end = first + templateWordCount(profile);
  const rows = useMemo(() => decodeTemplateRegisters(regs.slice(first, end), profile), [regs, first, end, profile]);

  return (
    <TableFrame
      title={`Profile range: ${first}-${end - 1} (${end - first} regs)`}
      heads={[["Name"], ["Addr", "num"], ["Raw (Hex)"], ["Decimal"], ["Type"], ["Decoded", "num"], ["Lock"]]}
    >
      {rows.map((r) => {
        const isLocked = locked.has(r.index);
        return (
          <tr key={r.index}>
            <td className="slave-table__name">{r.name}</td>
            <td className="slave-table__num">{r.address}</td>
            <td>{r.raw}</td>
            <td>{r.words.join(", ")}</td>
            <td className="slave-table__type">{r.type}</td>
            <td className="slave-table__num slave-table__decoded">{r.decoded}</td>
            <td>
              <button
                type="button"
                className={isLocked ? "slave-table__lock" : "slave-table__lock slave-table__lock--open"}
                title={playing ? LOCKS_WHILE_PLAYING : isLocked ? "Unlock" : "Lock"}
                aria-label={`${isLocked ? "Unlock" : "Lock"} ${r.name}`}
                aria-pressed={isLocked}
                disabled={playing}
                onClick={() => onToggleLock(r.index)}
              >
                {isLocked ? <Lock size={13} aria-hidden="true" /> : <LockOpen size={13} aria-hidden="true" />}
              </button>
            </td>
          </tr>
        );
      })}
    </TableFrame>
  );
}
