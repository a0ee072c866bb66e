import type { PriceSheet } from "../../api/platform";
import type { BudgetFigures } from "./budget";

const COLUMNS = ["agent_id", "模型", "次数", "tokens k · 输入 / 输出+推理", "est ¥"];

/** The budget leg by leg, closed at first. */
export function BudgetDetail({ sheet, figures }: { readonly sheet: PriceSheet | null; readonly figures: BudgetFigures }) {
  const { rows, total } = figures;
  return (
    <details className="paywall-detail">
      <summary>预估明细 · 逐 leg</summary>
      <table>
        <thead>
          <tr>
            {COLUMNS.map((column) => (
              <th key={column}>{column}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 && (
            <tr>
              <td colSpan={COLUMNS.length} className="dim">
                {sheet === null ? "读取价目表中…" : "价目表里没有可用的模型条目"}
              </td>
            </tr>
          )}
          {rows.map((row) => (
            <tr key={row.agent}>
              <td>
                <code className="mono">{row.agent}</code>
                <div className="dim leg-note">{row.note}</div>
              </td>
              <td>{row.model}</td>
              <td>×{row.count}</td>
              <td>
                {row.tin} / {row.vis}+{row.reas}
              </td>
              <td className="num">{row.est.toFixed(2)}</td>
            </tr>
          ))}
          {rows.length > 0 && (
            <tr>
              <td colSpan={4}>
                <b>estimate.total（平台统一价 · 逐 leg 相加）</b>
              </td>
              <td className="num">
                <b>≈ {total.toFixed(2)}</b>
              </td>
            </tr>
          )}
        </tbody>
      </table>
    </details>
  );
}
