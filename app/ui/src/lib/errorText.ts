/**
 * The text of a rejection as the log shows it. The back end rejects with the plain text itself; a
 * thrown Error (a failure inside the page) gives its message.
 */
export const errorText = (e: unknown): string => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
