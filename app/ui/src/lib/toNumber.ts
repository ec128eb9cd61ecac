/**
 * A number from one element of a "read_tags" reply: {"Float64": 12.5} gives 12.5, a text its numeric
 * value (0 when empty or not numeric), and anything without a number (null, {"Float64": null}) NaN.
 */
export function toNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string") {
    const n = Number(value);
    return Number.isNaN(n) ? 0 : n;
  }
  if (value !== null && typeof value === "object") {
    for (const v of Object.values(value)) if (typeof v === "number") return v;
  }
  return NaN;
}
