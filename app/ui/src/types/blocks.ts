import type { REGISTER_AREAS, TAG_TYPES } from "../lib/uiConstants";

export type TagType = (typeof TAG_TYPES)[number];
export type RegisterArea = (typeof REGISTER_AREAS)[number];

/**
 * One run of equally typed items in one register area. Key order matters: profiles compare blocks by
 * their JSON text. Blocks from the editor carry a listed type and area; imported ones whatever their
 * file holds, hence the plain strings.
 */
export interface ReadBlock {
  name: string;
  address: number;
  /** Number of items, not of registers. */
  quantity: number;
  type: TagType | (string & {});
  area: RegisterArea | (string & {});
}
