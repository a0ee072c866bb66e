/** Text for a yuan amount: "¥" with two decimals, "—" when there is none. */
export function formatCny(amount: number | null | undefined): string {
  if (amount === null || amount === undefined || !Number.isFinite(amount)) return "—";
  return `¥${amount.toFixed(2)}`;
}
