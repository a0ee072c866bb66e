import { useMemo } from "react";
import { isClosedStatus } from "../../projects/model";
import { BusyChip } from "../../widgets/BusyChip";
import { CardFrame } from "../../widgets/CardFrame";
import { ErrorBox } from "../../widgets/ErrorBox";
import { twoClickProps } from "../../widgets/TwoClickButton";
import { useTwoClickConfirm } from "../../widgets/useTwoClickConfirm";
import { latestAuthorizationCard, readAuthorizationData, startAuthorizationCard, viewSubmission } from "../authorization/data";
import type { AuthorizationState } from "../authorization/state";
import { useAuthorizationPoller } from "../authorization/useAuthorizationPoller";
import { useResumeLoading } from "../shared/runningHere";
import type { CardProps } from "../types";
import {
  candidatesSnapshotEffect,
  confirmDatabase,
  firstOpenCandidate,
  footerState,
  isLocked,
  rejectAllCandidates,
  selectCandidate,
  confirmLabel,
  watchedCandidate,
} from "./actions";
import { isSelectable } from "./candidate";
import { CandidatesFooter } from "./CandidatesFooter";
import { CandidateTile } from "./CandidateTile";
import { readCandidatesData } from "./data";
import { generateCandidates } from "./generate";
import { routingQuestion } from "./ranking";
import { rereadFailedSources } from "./reread";
import { SourceErrorNote } from "./SourceErrorNote";

/** C02: the ranked candidate databases, their rights and costs; the user confirms one. */
export function DatabaseCandidatesCard({ project, card, update, toast, refreshBalance }: CardProps) {
  const data = useMemo(() => readCandidatesData(card.data), [card.data]);
  const [arm, armedKey] = useTwoClickConfirm();
  const candidates = data.candidates ?? [];
  const generating = card.status === "generating";
  const closed = isClosedStatus(card.status);
  const chosen = candidates.find((c) => c.database_id === data.selected) ?? null;
  const state = footerState(chosen);
  const watched = watchedCandidate(candidates);

  const poller = useAuthorizationPoller(
    !closed && watched !== null,
    watched?.database_id ?? "",
    watched?.authz?.authorization_id || null,
    watched?.authz?.submitted_at ?? null,
    (snapshot: AuthorizationState) => {
      if (watched === null) return;
      const effect = candidatesSnapshotEffect(card.id, watched, snapshot);
      if (effect.change !== null) update(effect.change);
      if (effect.toast !== null) toast(...effect.toast);
    },
  );

  const use = twoClickProps(arm, armedKey, "use", () => {
    if (chosen === null) return;
    update(confirmDatabase(card.id));
    toast("ok", `已记录数据来源：${chosen.display_name}`);
  });
  const back = twoClickProps(arm, armedKey, "back", () => {
    update(rejectAllCandidates(card.id));
    toast("info", "已回到选题澄清");
  });
  const on = {
    switchOpen: () => {
      const open = firstOpenCandidate(candidates);
      if (open === null) return toast("info", "候选里没有开放库；可「都不合适 → 回 C01」重述问题");
      update(selectCandidate(card.id, open.database_id));
      toast("info", `已改选 ${open.display_name}`);
    },
    attest: () => {
      if (chosen === null) return;
      const previous = latestAuthorizationCard(project, chosen.database_id);
      const prev = previous === null ? null : readAuthorizationData(previous.data);
      startAuthorizationCard(project, update, toast, {
        databaseId: chosen.database_id,
        displayName: chosen.display_name,
        originCardId: card.id,
        rowsDeliveryEnabled: chosen.rows_delivery_enabled,
        prefill: prev === null ? undefined : prev,
      });
    },
    view: () => {
      if (chosen !== null) viewSubmission(project, update, toast, chosen, card.id);
    },
    refresh: poller.refresh,
  };
  const retry = () => void generateCandidates(card.id, data.question || routingQuestion(project), update, toast, refreshBalance);
  useResumeLoading(card.id, generating, retry);

  return (
    <CardFrame
      stage={card.stage}
      status={card.status}
      title={card.title}
      footer={
        <CandidatesFooter
          state={state}
          busy={generating || closed}
          closed={closed}
          canUse={!generating && !closed && chosen !== null && isSelectable(chosen)}
          useLabel={confirmLabel(chosen)}
          use={use}
          back={back}
          submittedAt={chosen?.authz?.submitted_at ?? null}
          checking={poller.checking}
          reviewNote={chosen?.authz?.review_note ?? null}
          on={on}
        />
      }
    >
      {data.error !== null && <ErrorBox text={data.error} onRetry={closed ? undefined : retry} />}
      {generating && <BusyChip label="拉取库目录 · 授权 · 模板档位…" />}
      {!generating && candidates.length === 0 && data.error === null && (
        <div className="flash warn">库目录没有返回任何候选，请重试或回 C01 重述问题。</div>
      )}
      <SourceErrorNote
        errors={data.source_errors}
        pollError={poller.error}
        onReread={closed || generating ? undefined : (failed) => rereadFailedSources(card.id, failed, update)}
      />
      {data.rationale !== "" && (
        <div className="banner" data-testid="candidates-rationale">
          <span className={data.rationale_source === "ai" ? "tagm acc" : "tagm"}>
            {data.rationale_source === "ai" ? "database_router" : "规则兜底"}
          </span>{" "}
          {data.rationale}
        </div>
      )}
      <div className="cand-list">
        {candidates.map((candidate, index) => (
          <CandidateTile
            key={candidate.database_id}
            candidate={candidate}
            index={index}
            selected={candidate.database_id === data.selected}
            locked={isLocked(card)}
            onPick={(id) => update(selectCandidate(card.id, id))}
          />
        ))}
      </div>
      {candidates.length > 0 && (
        <div className="note">
          档位与交付模式取自 <code className="mono">/research/datasets/templates</code>（库目录不含 <code className="mono">tier</code>
          ）；单选 1 个主库，最多 3 个候选。
        </div>
      )}
    </CardFrame>
  );
}
