import { parseBlockNumbers } from "../lib/blockInput";
import { formatAddress } from "../lib/formatAddress";
import { REGISTER_AREAS, registerWidth, TAG_TYPES } from "../lib/uiConstants";
import { useAppStore } from "../store/useAppStore";
import type { ReadBlock, RegisterArea, TagType } from "../types/blocks";
import "./ReadBlocksEditor.css";

interface ReadBlocksEditorProps {
  onExportCsv: () => void;
  onImportCsv: () => void;
}

/** The last register a block's items occupy. */
export const blockEnd = (b: ReadBlock) => b.address + b.quantity * registerWidth(b.type) - 1;

/** "2999-3004 · 3x float32 · holding", addresses as the user chose to see them. */
export function blockSummary(b: ReadBlock, oneBased: boolean): string {
  return `${formatAddress(b.address, b.area, oneBased)}-${formatAddress(blockEnd(b), b.area, oneBased)} · ${b.quantity}x ${b.type} · ${b.area}`;
}

const listed = <T extends string>(list: readonly T[], value: string): T => ((list as readonly string[]).includes(value) ? (value as T) : list[0]);

/** The fields shared by the add form and the inline edit form. */
function BlockFields() {
  const newName = useAppStore((s) => s.newName);
  const newAddr = useAppStore((s) => s.newAddr);
  const newQty = useAppStore((s) => s.newQty);
  const newType = useAppStore((s) => s.newType);
  const newArea = useAppStore((s) => s.newArea);
  const s = useAppStore.getState();
  return (
    <>
      <input className="text-input" placeholder="Block name" aria-label="Block name" value={newName} onChange={(e) => s.setNewName(e.target.value)} />
      <div className="blocks__pair">
        <input className="text-input" placeholder="Start" aria-label="Start" value={newAddr} onChange={(e) => s.setNewAddr(e.target.value)} />
        <input className="text-input" placeholder="Qty" aria-label="Qty" value={newQty} onChange={(e) => s.setNewQty(e.target.value)} />
      </div>
      <select className="select" aria-label="Type" value={newType} onChange={(e) => s.setNewType(e.target.value as TagType)}>
        {TAG_TYPES.map((t) => (
          <option key={t}>{t}</option>
        ))}
      </select>
      <select className="select" aria-label="Area" value={newArea} onChange={(e) => s.setNewArea(e.target.value as RegisterArea)}>
        {REGISTER_AREAS.map((a) => (
          <option key={a}>{a}</option>
        ))}
      </select>
    </>
  );
}

/** The block the fields describe, or null when the editor refuses them (silently). */
function blockFromFields(): ReadBlock | null {
  const s = useAppStore.getState();
  const numbers = parseBlockNumbers(s.newAddr, s.newQty);
  if (s.newName === "" || !numbers) return null;
  return { name: s.newName, address: numbers.address, quantity: numbers.quantity, type: s.newType, area: s.newArea };
}

function clearFields() {
  const s = useAppStore.getState();
  s.setNewName("");
  s.setNewAddr("");
  s.setNewQty("");
}

function add() {
  const block = blockFromFields();
  if (!block) return;
  useAppStore.getState().setBlocks((list) => [...list, block]);
  clearFields();
}

function startEdit(i: number) {
  const s = useAppStore.getState();
  const b = s.blocks[i];
  s.setNewName(b.name);
  s.setNewAddr(String(b.address));
  s.setNewQty(String(b.quantity));
  // The editor only ever saves listed types and areas; an imported one outside the lists shows as the first.
  s.setNewType(listed(TAG_TYPES, b.type));
  s.setNewArea(listed(REGISTER_AREAS, b.area));
  s.setEditingBlock(i);
}

function saveEdit() {
  const block = blockFromFields();
  const s = useAppStore.getState();
  const at = s.editingBlock;
  if (!block || at === null) return;
  s.setBlocks((list) => list.map((b, i) => (i === at ? block : b)));
  s.setEditingBlock(null);
  clearFields();
}

function cancelEdit() {
  useAppStore.getState().setEditingBlock(null);
  clearFields();
}

/** Removes a block; an edit in progress stays with its block, and ends when that block goes. */
function remove(i: number) {
  const s = useAppStore.getState();
  s.setBlocks((list) => list.filter((_, j) => j !== i));
  const at = s.editingBlock;
  if (at === i) cancelEdit();
  else if (at !== null && at > i) s.setEditingBlock(at - 1);
}

/** Swaps a block with its neighbour; an edit in progress follows its block. */
function move(i: number, by: -1 | 1) {
  const s = useAppStore.getState();
  const j = i + by;
  if (j < 0 || j >= s.blocks.length) return;
  s.setBlocks((list) => {
    const next = [...list];
    [next[i], next[j]] = [next[j], next[i]];
    return next;
  });
  if (s.editingBlock === i) s.setEditingBlock(j);
  else if (s.editingBlock === j) s.setEditingBlock(i);
}

/** The list of read blocks with its add, edit, delete and move controls, and CSV import and export. */
export function ReadBlocksEditor({ onExportCsv, onImportCsv }: ReadBlocksEditorProps) {
  const blocks = useAppStore((s) => s.blocks);
  const editingBlock = useAppStore((s) => s.editingBlock);
  const useOneBased = useAppStore((s) => s.useOneBased);

  return (
    <div className="blocks">
      <div className="blocks__header">
        <h3 className="blocks__title">Read Blocks</h3>
        <div className="blocks__csv">
          <button type="button" className="blocks__small" title="Import CSV" aria-label="Import CSV" onClick={onImportCsv}>
            CSV+
          </button>
          {blocks.length > 0 && (
            <button type="button" className="blocks__small" title="Export CSV" aria-label="Export CSV" onClick={onExportCsv}>
              CSV↓
            </button>
          )}
        </div>
      </div>
      <ul className="blocks__list" aria-label="Read blocks">
        {blocks.map((b, i) =>
          i === editingBlock ? (
            <li key={i} className="blocks__item blocks__form" aria-label={`Editing ${b.name}`}>
              <BlockFields />
              <div className="blocks__pair">
                <button type="button" className="btn-primary" onClick={saveEdit}>
                  Save
                </button>
                <button type="button" className="blocks__plain" onClick={cancelEdit}>
                  Cancel
                </button>
              </div>
            </li>
          ) : (
            <li key={i} className="blocks__item" aria-label={b.name}>
              <div className="blocks__text">
                <div className="blocks__name">{b.name}</div>
                <div className="blocks__range mono">{blockSummary(b, useOneBased)}</div>
              </div>
              <div className="blocks__buttons">
                <button type="button" className="icon-btn" title="Move up" aria-label="Move up" disabled={i === 0} onClick={() => move(i, -1)}>
                  ▲
                </button>
                <button type="button" className="icon-btn" title="Move down" aria-label="Move down" disabled={i === blocks.length - 1} onClick={() => move(i, 1)}>
                  ▼
                </button>
                <button type="button" className="icon-btn" title="Edit" aria-label="Edit" onClick={() => startEdit(i)}>
                  ✎
                </button>
                <button type="button" className="icon-btn blocks__delete" title="Delete" aria-label="Delete" onClick={() => remove(i)}>
                  ×
                </button>
              </div>
            </li>
          ),
        )}
      </ul>
      {editingBlock === null && (
        <div className="blocks__form" role="group" aria-label="Add block">
          <BlockFields />
          <button type="button" className="btn-primary" onClick={add}>
            + Add Block
          </button>
        </div>
      )}
    </div>
  );
}
