/** Text for a yuan amount: "¥" with two decimals, "—" when there is none. */
export function formatCny(amount: number | null | undefined): string {
  if (amount === null || amount === undefined || !Number.isFinite(amount)) return "—";
  return `¥${amount.toFixed(2)}`;
}

/** Local month, day, hour and minute ("03/04 13:06"): one formatter for every short time stamp. */
export const MONTH_DAY_TIME = new Intl.DateTimeFormat("zh-CN", {
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  hour12: false,
});
