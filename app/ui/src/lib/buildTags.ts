import type { TagArg } from "../types/backend";
import type { ReadBlock } from "../types/blocks";
import { registerWidth } from "./uiConstants";

/** The name of one item's tag: the block's name, "_" and its register address, at least three digits. */
export function tagName(blockName: string, address: number): string {
  return `${blockName}_${String(address).padStart(3, "0")}`;
}

/**
 * The tag list of "read_tags": one tag per item of every block, in list order, each as wide as its
 * type. A "string" block is read as raw registers ("uint16"), one per item: the back end has no
 * string type, and the value rows decode the characters from those raw words.
 */
export function buildTags(blocks: readonly ReadBlock[]): TagArg[] {
  const tags: TagArg[] = [];
  for (const block of blocks) {
    const width = registerWidth(block.type);
    const type = block.type === "string" ? "uint16" : block.type;
    for (let i = 0; i < block.quantity; i++) {
      const address = block.address + i * width;
      tags.push({ name: tagName(block.name, address), address, quantity: width, area: block.area, register_area: block.area, type, scale: 1 });
    }
  }
  return tags;
}
