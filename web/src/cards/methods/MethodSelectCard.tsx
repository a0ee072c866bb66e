import { CardFrame } from "../../widgets/CardFrame";
import { BusyChip } from "../../widgets/BusyChip";
import { CardFooter } from "../../widgets/CardFooter";
import { KeyValue } from "../../widgets/KeyValue";
import { TwoClickButton, twoClickProps } from "../../widgets/TwoClickButton";
import { useTwoClickConfirm } from "../../widgets/useTwoClickConfirm";
import { complianceTier } from "../shared/compliance";
import { contextOf } from "../shared/context";
import { EngineErrorBox } from "../shared/EngineWidgets";
import { useAnnounceCard, useSyncCardEstimate } from "../shared/hooks";
import type { CardProps } from "../types";
import { cancelExtension } from "./card";
import { FamilyList } from "./FamilyList";
import { ProposalPanel } from "./ProposalPanel";
import { RolesPanel } from "./RolesPanel";
import { isSupervised } from "./rules";
import { SplitPanel } from "./SplitPanel";
import { useMethodProposal } from "./useMethodProposal";
import { useMethodSelect } from "./useMethodSelect";

function confirmLabel(busy: string | null): string {
  return busy === "confirm" ? "启动中…" : "确认方法";
}

/** C09: families, models, column roles and split, then runs started on the engine. */
export function MethodSelectCard(props: CardProps) {
  const { project, card, update, balance } = props;
  const select = useMethodSelect(props);
  const ai = useMethodProposal(props, select);
  const [arm, armedKey] = useTwoClickConfirm();
  const { state, families, chosen, problem, busy, confirmed, declared } = select;
  const locked = confirmed || busy !== null;
  const extend = state.mode === "extend";
  useAnnounceCard(card.id, card.title, update);
  useSyncCardEstimate(card.id, card.estCostCny, ai.estimate, contextOf(card).ai_mode === "paid" && !confirmed, update);

  const canConfirm = !confirmed && busy === null && problem === null && declared;
  const footer = confirmed ? (
    <span className="note">
      本卡已完成，方法与列角色已写入 <code>decision_log</code>，运行进度见 C10。
    </span>
  ) : (
    <CardFooter
      consent={{
        checked: declared,
        onChange: select.setDeclared,
        disabled: busy !== null,
        label: "我已核对家族 / 模型、列角色与划分；确认后本机开始运行。",
      }}
      aside={
        <>
          阻塞卡 · 两步确认 · <code>POST /local/projects/{project.id}/runs</code>
        </>
      }
    >
      <TwoClickButton
        {...twoClickProps(arm, armedKey, "confirm", () => void select.confirm())}
        className={canConfirm ? "btn pri" : "btn pri dis"}
        disabled={!canConfirm}
        title={problem ?? undefined}
        label={confirmLabel(busy)}
        armedLabel="再次点击确认方法"
      />
      {extend && (
        <button type="button" className="btn" disabled={busy !== null} onClick={() => update(cancelExtension(card.id))}>
          取消补跑
        </button>
      )}
    </CardFooter>
  );

  return (
    <CardFrame stage={card.stage} status={card.status} title={card.title} footer={footer}>
      {extend && (
        <div className="flash">
          补跑变体 <code>mode=extend</code>：新运行追加到同一项目，已有的 C11 结果不作废（
          <code>extends_card_id={state.extendsCardId ?? "—"}</code>）。
        </div>
      )}
      <div className="note">
        <b>goal</b> · {project.question.trim() === "" ? project.name : project.question}
      </div>
      <KeyValue
        label="dataset_id"
        value={`${state.datasetId === "" ? "—" : state.datasetId}${state.datasetLabel === null ? "" : ` · ${state.datasetLabel}`}`}
      />
      {state.candidates !== null && (
        <>
          <KeyValue label="task_type" value={state.candidates.task_types.length === 0 ? "—" : state.candidates.task_types.map((t) => <code key={t}>{t} </code>)} />
          <KeyValue
            label="内存预检"
            value={<span className={state.candidates.memory_check.ok ? "ok" : "bad"}>{state.candidates.memory_check.ok ? "✓ " : "✗ "}{state.candidates.memory_check.detail}</span>}
          />
        </>
      )}
      {state.loadError !== null && <EngineErrorBox err={state.loadError} onRetry={() => void select.load()} />}
      {busy === "load" && <BusyChip label="正在向本机引擎取候选方法…" />}
      {busy === "confirm" && <BusyChip label="正在写入 _jobspec 并启动本机运行…" />}
      {state.candidates !== null && (
        <>
          <h4>FAMILIES · algorithm_feasibility ∩ 内存预检</h4>
          <FamilyList families={families} selected={state.selected} locked={locked} onChange={(selected) => select.edit({ selected })} />
          <h4>COLUMN_ROLES · 真源</h4>
          <RolesPanel
            roles={state.roles}
            columns={state.columns}
            supervised={isSupervised(chosen)}
            locked={locked}
            onChange={(roles) => select.edit({ roles })}
          />
          <h4>SPLIT</h4>
          <SplitPanel split={state.split} target={state.roles.target} locked={locked} onChange={(split) => select.edit({ split })} />
          <ProposalPanel
            state={state}
            ai={ai}
            proposing={busy === "propose"}
            idle={busy === null}
            confirmed={confirmed}
            controlled={complianceTier(project) === "controlled"}
            balance={balance?.amount ?? null}
            arm={arm}
            armedKey={armedKey}
          />
          {!confirmed && problem !== null && <div className="flash warn">{problem}</div>}
        </>
      )}
    </CardFrame>
  );
}
