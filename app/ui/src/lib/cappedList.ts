/**
 * `list` with `added` appended, keeping only the newest `limit` items: the log and the traffic lists
 * hold a fixed number of lines and drop the oldest first. One copy however many items arrive, so a
 * batch of thousands costs what one line costs.
 */
export function appendCapped<T>(list: readonly T[], added: readonly T[], limit: number): T[] {
  if (added.length >= limit) return added.slice(added.length - limit);
  const keep = Math.max(0, list.length + added.length - limit);
  return list.slice(keep).concat(added);
}
