import { formatCny } from "../../widgets/format";
import { sectionLabel } from "./narrative";

export interface NarrativeNotesProps {
  readonly on: boolean;
  readonly controlled: boolean;
  readonly notes: Readonly<Record<string, unknown>> | null;
  readonly short: boolean;
  readonly balance: number | null;
  readonly estimate: number | null;
}

/** What the report card says about the AI narrative: the tier's limit, trims made, a short balance. */
export function NarrativeNotes({ on, controlled, notes, short, balance, estimate }: NarrativeNotesProps) {
  const lines = Object.entries(notes ?? {}).filter((entry): entry is [string, string] => typeof entry[1] === "string");
  return (
    <>
      {on && controlled && (
        <div className="note">
          🔒 受控档位：每章 prompt 限 16 KB，只送决策摘要 / 指标表 / AI 解读与图表索引；超出时按「最大数组先缩」自动裁剪，样本值一律不送。
        </div>
      )}
      {lines.length > 0 && (
        <div className="note" data-testid="context-trim-note">
          {lines.map(([id, note]) => (
            <div key={id}>
              🔒 {sectionLabel(id)}：{note}
            </div>
          ))}
        </div>
      )}
      {short && (
        <div className="flash warn">
          余额 {formatCny(balance)} &lt; 预估 {formatCny(estimate ?? 0)} × 1.2，充值后继续，或关闭「AI 叙述段」免费生成。
        </div>
      )}
    </>
  );
}
