import { useEffect, useState, type MouseEvent } from "react";
import { errorText } from "../api/errors";
import { PricingApi, type Balance, type PriceSheet } from "../api/platform";
import { TOPUP_PAGE_URL } from "../api/topup";
import { asObject, asText } from "../values";
import { cardCode } from "../cards/definition";
import type { Project } from "../projects/model";
import { OpenExternal } from "../runtime/config";
import { formatCny } from "../widgets/format";
import { KeyValue } from "../widgets/KeyValue";
import { Modal } from "../widgets/Modal";
import { stageLabel } from "./CardChip";
import { freeRuleTexts, ledgerRows, modelPriceRows, otherCharges, sheetValue, transferText } from "./billing";
import { shortTime } from "./timeline";

export interface BillingPanelProps {
  readonly project: Project;
  readonly balance: Balance | null;
  readonly onClose: () => void;
}

function balanceText(balance: Balance | null): string {
  if (balance === null) return "…";
  const currency = typeof balance.currency === "string" && balance.currency !== "" ? ` ${balance.currency}` : "";
  return `${formatCny(balance.amount)}${currency}`;
}

function EffectiveCharge({ sheet }: { readonly sheet: PriceSheet | null }) {
  if (sheet === null) return <div className="note">读取中…</div>;
  const charge = asObject(sheet.effective_charge) ?? {};
  const flatRate = asText(charge.flat_rate_model);
  return (
    <>
      <div className="kvline">
        <span>app_kind</span>
        <b className="mono">{sheetValue(charge.app_kind)}</b>
      </div>
      <div className="kvline">
        <span>basis</span>
        <b className="mono">{sheetValue(charge.basis)}</b>
      </div>
      {flatRate !== "" && (
        <div className="kvline">
          <span>flat_rate_model / region</span>
          <b className="mono">
            {flatRate} · {sheetValue(charge.flat_rate_region)}
          </b>
        </div>
      )}
      <table>
        <thead>
          <tr>
            <th>模型别名</th>
            <th>输入 /1k</th>
            <th>输出 /1k</th>
            <th>source</th>
          </tr>
        </thead>
        <tbody>
          {modelPriceRows(sheet).map((row) => (
            <tr key={row.alias}>
              <td className="mono">{row.alias}</td>
              <td className="num">{row.input}</td>
              <td className="num">{row.output}</td>
              <td>
                <span className={row.source === "flat_rate" ? "tagm acc" : "tagm exc"}>{row.source}</span>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="note">
        统一价下所有别名同单价；<code>source=model_catalog_fallback</code> 时按模型目录价计费。
      </div>
    </>
  );
}

function DatasetExport({ sheet }: { readonly sheet: PriceSheet | null }) {
  if (sheet === null) return <div className="note">读取中…</div>;
  const exportSheet = asObject(sheet.dataset_export) ?? {};
  const base = asObject(exportSheet.base) ?? {};
  return (
    <>
      <KeyValue
        label="基础价（open / controlled / template_only）"
        value={`¥${sheetValue(base.open)} / ¥${sheetValue(base.controlled)} / ¥${sheetValue(base.template_only)}`}
      />
      <KeyValue
        label="每 10 万行 / 每 100 MB"
        value={`¥${sheetValue(exportSheet.per_100k_rows)} / ¥${sheetValue(exportSheet.per_100mb)}`}
      />
      <KeyValue label="传输费（默认 / 覆盖）" value={transferText(exportSheet)} />
      <KeyValue
        label="封顶 / 复用窗口"
        value={`¥${sheetValue(exportSheet.cap)} · ${sheetValue(exportSheet.reuse_window_days)} 天`}
      />
      <div className="pillrow">
        {freeRuleTexts(exportSheet).map((text) => (
          <span key={text} className="tagm inc">
            {text}
          </span>
        ))}
      </div>
    </>
  );
}

/** The project's charges card by card, the balance and the platform's price sheet. */
export function BillingPanel({ project, balance, onClose }: BillingPanelProps) {
  const [sheet, setSheet] = useState<PriceSheet | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    PricingApi.sheet().then(
      (loaded) => {
        if (live) setSheet(loaded);
      },
      (failure: unknown) => {
        if (live) setError(errorText(failure));
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const rows = ledgerRows(project);
  const other = otherCharges(project, rows);
  const plan = typeof balance?.plan === "string" && balance.plan !== "" ? balance.plan : "—";
  const version = sheet === null ? "" : asText(sheet.version);

  const openTopUp = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    void OpenExternal(TOPUP_PAGE_URL);
  };

  return (
    <Modal onClose={onClose} className="modal billing-panel" aria-label="费用面板">
      <div className="billing-head">
        <h2>费用</h2>
        <span className="note">
          本项目累计 <b>{formatCny(project.chargedCny)}</b>
        </span>
      </div>
      {error !== null && <div className="banner banner-err">{error}</div>}
      <KeyValue label="余额" value={balanceText(balance)} />
      <KeyValue label="套餐" value={plan} />
      <h4>逐步账本</h4>
      {rows.length === 0 && other <= 0 ? (
        <div className="note">本项目尚无扣费记录。AI 智能体按实际用量计费；本地计算免费。</div>
      ) : (
        <table data-testid="billing-ledger">
          <thead>
            <tr>
              <th>步骤</th>
              <th>来源</th>
              <th>时间</th>
              <th className="num amount">
                金额
              </th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr key={row.id}>
                <td>
                  <span className="mono">{row.stage}</span> · {row.title}
                  <div className="dim ledger-stage">
                    {stageLabel(row.stage)}
                  </div>
                </td>
                <td>{row.source}</td>
                <td className="dim">{shortTime(row.at) ?? ""}</td>
                <td className="num amount">
                  {formatCny(row.amount)}
                </td>
              </tr>
            ))}
            {other > 0 && (
              <tr>
                <td>AI 助手对话</td>
                <td>平台账本</td>
                <td className="dim">—</td>
                <td className="num amount">
                  {formatCny(other)}
                </td>
              </tr>
            )}
            <tr>
              <td colSpan={3}>合计</td>
              <td className="num amount">
                {formatCny(project.chargedCny)}
              </td>
            </tr>
          </tbody>
        </table>
      )}
      <div className="note">
        数据集导出费在交付时按 {cardCode("dataset_spec")} 报价单独结算，不计入本表。
        <a href={TOPUP_PAGE_URL} onClick={openTopUp}>
          去充值
        </a>
      </div>
      <details>
        <summary>价目表{version === "" ? "" : ` · ${version}`}</summary>
        <div className="note">计价真源是平台价目表；客户端只读，不写死任何系数。</div>
        <h4>effective_charge</h4>
        <EffectiveCharge sheet={sheet} />
        <h4>dataset_export</h4>
        <DatasetExport sheet={sheet} />
      </details>
      <div className="ops">
        <button type="button" className="btn" onClick={onClose}>
          关闭
        </button>
      </div>
    </Modal>
  );
}
