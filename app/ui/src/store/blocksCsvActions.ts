import { blocksFromCsv, blocksToCsv } from "../lib/blocksCsv";
import { chooseTextFile } from "../lib/chooseFile";
import { downloadText } from "../lib/download";
import { useAppStore } from "./useAppStore";

export const BLOCKS_CSV_FILE = "modbus-blocks.csv";

/** Downloads the read blocks as "modbus-blocks.csv" and writes the count to the log. */
export function exportBlocksCsv(): void {
  const { blocks, addLog } = useAppStore.getState();
  downloadText(BLOCKS_CSV_FILE, blocksToCsv(blocks), "text/csv");
  addLog("info", `Exported ${blocks.length} blocks to CSV`);
}

/**
 * Lets the user choose a CSV file and replaces the read blocks with the blocks read from it; a
 * file without a usable line changes nothing and writes nothing.
 */
export async function importBlocksCsv(): Promise<void> {
  const text = await chooseTextFile(".csv");
  if (text === null) return;
  const blocks = blocksFromCsv(text);
  if (blocks.length === 0) return;
  const s = useAppStore.getState();
  // An edit in progress belonged to a block of the old list.
  if (s.editingBlock !== null) {
    s.setEditingBlock(null);
    s.setNewName("");
    s.setNewAddr("");
    s.setNewQty("");
  }
  s.setBlocks(blocks);
  s.addLog("info", `Imported ${blocks.length} blocks from CSV`);
}
