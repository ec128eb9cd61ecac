import type { StateCreator } from "zustand";
import type { ReadBlock, RegisterArea, TagType } from "../types/blocks";
import { makeSetters, makeUpdaters, type Setters, type Updaters } from "./setters";
import type { AppState } from "./useAppStore";

/** The read blocks every start begins with: registers 2999 to 3034 without gaps. */
export const DEFAULT_BLOCKS: readonly ReadBlock[] = [
  { name: "Voltage", address: 2999, quantity: 3, type: "float32", area: "holding" },
  { name: "Current", address: 3005, quantity: 3, type: "float32", area: "holding" },
  { name: "Power", address: 3011, quantity: 3, type: "float32", area: "holding" },
  { name: "Power Quality", address: 3017, quantity: 4, type: "float32", area: "holding" },
  { name: "Temperature", address: 3025, quantity: 1, type: "float32", area: "holding" },
  { name: "Energy", address: 3027, quantity: 4, type: "float32", area: "holding" },
];

interface BlockList {
  blocks: ReadBlock[];
}

/** Fields of the read-block editor, shared by its add form and its inline edit form. */
export interface BlockEditorState {
  /** Position of the block being edited, or null. */
  editingBlock: number | null;
  newName: string;
  newAddr: string;
  newQty: string;
  newType: TagType;
  newArea: RegisterArea;
}

export type BlocksSlice = BlockList & Updaters<BlockList> & BlockEditorState & Setters<BlockEditorState>;

export const createBlocksSlice: StateCreator<AppState, [], [], BlocksSlice> = (set) => {
  const list: BlockList = { blocks: DEFAULT_BLOCKS.map((b) => ({ ...b })) };
  const editor: BlockEditorState = { editingBlock: null, newName: "", newAddr: "", newQty: "", newType: "uint16", newArea: "holding" };
  return { ...list, ...makeUpdaters<BlockList>(set, list), ...editor, ...makeSetters<BlockEditorState>(set, editor) };
};
