import { useEffect, useMemo, useRef, useState } from "react";
import { isoNow } from "../../projects/model";
import { CardFooter } from "../../widgets/CardFooter";
import { CardFrame } from "../../widgets/CardFrame";
import { ErrorBox } from "../../widgets/ErrorBox";
import { formatCny } from "../../widgets/format";
import { KeyValue } from "../../widgets/KeyValue";
import { TwoClickButton, twoClickProps } from "../../widgets/TwoClickButton";
import { useTwoClickConfirm } from "../../widgets/useTwoClickConfirm";
import { createCleaningPlanCard } from "../constructors";
import { applyChange } from "../shared/cardOps";
import { contextOf, type AiMode } from "../shared/context";
import { useAnnounceCard, usePriceSheet } from "../shared/hooks";
import type { CardProps } from "../types";
import { BalanceGate } from "./BalanceGate";
import { BudgetDetail } from "./BudgetDetail";
import { budgetFigures, canPay, sheetVersion, unitPriceNote } from "./budget";
import { CONFIRM_TOASTS, confirmPath, nextContext } from "./confirm";

/** C13: once per dataset, the paid AI-assisted path or the free rule path. */
export function PaidAnalysisCard({ project, card, update, toast, refreshBalance, balance }: CardProps) {
  const { sheet, error, retry } = usePriceSheet();
  const [ticked, setTicked] = useState(false);
  const [arm, armedKey] = useTwoClickConfirm();
  const confirmed = useRef(false);
  const figures = useMemo(() => budgetFigures(sheet, balance), [sheet, balance]);
  const context = contextOf(card);
  const version = sheetVersion(sheet);
  const unitPrice = unitPriceNote(sheet);
  useAnnounceCard(card.id, card.title, update);

  // The balance is read afresh once, when the card opens.
  const refreshOnOpen = useRef(refreshBalance);
  useEffect(() => refreshOnOpen.current(), []);

  const confirm = (mode: AiMode) => {
    if (confirmed.current) return;
    confirmed.current = true;
    const at = isoNow();
    const amount = balance === null ? null : balance.amount;
    const confirmation = { mode, at, rows: figures.rows, total: figures.total, balance: amount, sheetVersion: version };
    if (!applyChange(update, confirmPath(card.id, confirmation))) return;
    toast("ok", CONFIRM_TOASTS[mode]);
    createCleaningPlanCard(update, toast, nextContext(card, mode));
  };

  const payable = canPay(sheet, figures, ticked);
  const footer = (
    <CardFooter
      aside="两步确认 · 恰一行 decision_log"
      consent={{ checked: ticked, onChange: setTicked, label: "我知悉 AI 智能体按实际用量计费且不退（回退上游阶段亦不退）。" }}
    >
      <TwoClickButton
        {...twoClickProps(arm, armedKey, "pay", () => confirm("paid"))}
        label="开始付费分析"
        armedLabel="再点一次确认（4 秒内）"
        className={payable ? "btn pri" : "btn pri dis"}
        armedClassName="btn confirm2"
        disabled={!payable}
      />
      <button type="button" className="btn" onClick={() => confirm("rules")}>
        走免费路径
      </button>
    </CardFooter>
  );

  return (
    <CardFrame stage={card.stage} status={card.status} title={card.title} badge={<span className="tagm acc">mode=paywall</span>} footer={footer}>
      <div className="paywall-line" data-testid="paywall-estimate-line">
        从第 3 步起的 AI 智能体按实际用量计费，全流程预估约 <b>{sheet === null ? "…" : formatCny(figures.total)}</b>；本地计算免费。
      </div>
      <KeyValue label="项目" value={project.name} />
      <KeyValue
        label="输入版本"
        value={
          <>
            <code className="mono">{context.dataset_id === "" ? "—" : context.dataset_id}</code>
            {context.survey_design !== null && " · 含抽样设计"}
          </>
        }
      />
      {error !== null && <ErrorBox text={`价目表读取失败：${error}`} onRetry={retry} />}
      {figures.fallbackPrice && (
        <div className="flash err">
          价目行 <code>source≠flat_rate</code>：按模型目录价计费（<code>model_catalog_fallback</code>），仍可继续，但预估可能偏离。
        </div>
      )}
      <BudgetDetail sheet={sheet} figures={figures} />
      <div className="note">
        价目表版本 <code>{version ?? "…"}</code>
        {unitPrice ?? ""} · 重跑与 refine 按实际用量另计，未发生不扣 · 数据集导出费是另一条账（见 C03）。
      </div>
      {figures.gated && balance !== null && figures.shortfall !== null && (
        <BalanceGate
          balance={balance.amount}
          total={figures.total}
          required={figures.required}
          shortfall={figures.shortfall}
          refreshBalance={refreshBalance}
        />
      )}
      <h4>free_alternative · 免费替代</h4>
      <div>
        🆓 C06 用离线规则清洗方案（<code>proposal_source=rules</code>）· C07 手选插补 · C12 不写 AI 叙述；本地计算与描述统计始终免费。
      </div>
      <div>💬 本卡不阻塞对话；费用明细随时在右上角「余额」里查看。</div>
    </CardFrame>
  );
}
