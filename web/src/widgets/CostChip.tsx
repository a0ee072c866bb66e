import { formatCny } from "./format";

export type CostKind = "free" | "est" | "paid" | "q" | (string & {});

export interface CostChipProps {
  readonly kind: CostKind;
  readonly value?: number | null;
  /** Shown instead of the text the kind gives. */
  readonly text?: string;
}

/** The chip's text for a kind and amount. */
export function costText(kind: CostKind, value: number | null | undefined): string {
  switch (kind) {
    case "free":
      return "免费";
    case "est":
      return `预估 ${formatCny(value)}`;
    case "paid":
      return `已扣 ${formatCny(value)}`;
    case "q":
      return `报价 ${formatCny(value)}`;
    default:
      return "按模型目录价计费";
  }
}

export function CostChip({ kind, value, text }: CostChipProps) {
  return <span className={`cost ${kind}`}>{text ?? costText(kind, value)}</span>;
}
