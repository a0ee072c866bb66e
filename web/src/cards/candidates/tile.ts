/** How a candidate tile marks its tier, rights label and availability. */

import { isAvailableStatus } from "./candidate";

export function tierClass(tier: string): string {
  if (tier === "open") return "tagm inc";
  if (tier === "controlled") return "tagm unc";
  return "tagm";
}

export function derivedClass(label: string): string {
  if (label === "ready_L5") return "st inc";
  if (label === "pending") return "st pend";
  if (label.startsWith("ready")) return "st acc";
  return "st exc";
}

export function availabilityClass(status: string): string {
  if (isAvailableStatus(status)) return "st inc";
  return status === "" ? "st pend" : "st unc";
}

/** The tile's corner mark. */
export function pickMark(selected: boolean, choosable: boolean): string {
  if (selected) return "已选";
  return choosable ? "选它" : "不可选";
}
