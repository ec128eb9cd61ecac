/**
 * Writes text to the system clipboard. Answers whether the clipboard took it: a refusal by the
 * engine (or no clipboard at all) is no error for the views, which only decide whether to confirm.
 */
export async function copyText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
