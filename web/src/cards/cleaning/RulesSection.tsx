import { useState } from "react";
import type { CardData } from "../../projects/model";
import { protectedColumns } from "./columns";
import { transformText, upstreamTransforms } from "./detection";
import { PreviewPanel } from "./PreviewPanel";
import { RuleBlock } from "./RuleBlock";
import { enabledRules, replaceParams, toggleRule } from "./rules";
import type { CleaningPlanView } from "./useCleaningPlan";

/** The detected rules with their editors, the read-only transforms, the preview and the AI's advice. */
export function RulesSection({ view, data }: { readonly view: CleaningPlanView; readonly data: CardData }) {
  const [editing, setEditing] = useState<string | null>(null);
  const { rules, paid } = view;
  const locked = view.detecting || view.execMode !== null;
  const transforms = upstreamTransforms(data.upstream_transforms);
  const guarded = protectedColumns(view.profile.columns);
  const source = data.proposal_source === "ai" ? " · AI 已补充" : " · 规则生成";
  return (
    <>
      <h4>
        RULES[] · {rules.length} 条 · {enabledRules(rules).length} 启用{source}
      </h4>
      {rules.length === 0 && <div className="note">检测器未命中任何规则；可直接「跳过清洗」。</div>}
      {rules.map((rule) => (
        <RuleBlock
          key={rule.rule_id}
          rule={rule}
          locked={locked}
          editing={editing === rule.rule_id}
          onToggle={(enabled) => view.storeRules(toggleRule(rules, rule.rule_id, enabled))}
          onEdit={(open) => setEditing(open ? rule.rule_id : null)}
          onParams={(params) => {
            view.storeRules(replaceParams(rules, rule.rule_id, params));
            setEditing(null);
            view.clearPreview();
          }}
        />
      ))}
      {transforms.length > 0 && (
        <>
          <h4>
            CL12 · upstream_transforms 只读复述 <span className="tagm">后端交付，不可改</span>
          </h4>
          {transforms.map((transform, index) => (
            <div key={index}>🔒 {transformText(transform)}</div>
          ))}
        </>
      )}
      {guarded.length > 0 && <div className="note">🔒 PROTECTED_ROLES：{guarded.join(" · ")} 不可被 drop_columns。</div>}
      <div className="flex tight">
        <button type="button" className="minibtn" disabled={locked || view.previewing} onClick={() => void view.runPreview()}>
          {view.previewing ? "试算中…" : "预览影响 · Worker 试算"}
        </button>
        <button
          type="button"
          className="minibtn"
          disabled={!paid || locked || view.busy || view.price === null}
          title={paid ? "只送 schema 摘要与检测结果，不送样例行" : "免费路径不调用 AI"}
          onClick={() => void view.advise()}
        >
          {view.busy ? "AI 分析中…" : "让 AI 补充建议"}
        </button>
        {!paid && <span className="note">免费路径：AI 建议不可用（回 C13 可改为付费）</span>}
      </div>
      {view.advice !== null && (
        <div className="flash" data-testid="clean-advice">
          <b>AI 建议</b> · {view.advice}
        </div>
      )}
      {view.preview !== null && <PreviewPanel preview={view.preview} />}
    </>
  );
}

