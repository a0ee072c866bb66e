import { BusyChip } from "../../widgets/BusyChip";
import { CardFrame } from "../../widgets/CardFrame";
import { KeyValue } from "../../widgets/KeyValue";
import { EngineFailureBox, JobProgress } from "../shared/EngineWidgets";
import { useAnnounceCard } from "../shared/hooks";
import { formatCount } from "../shared/text";
import type { CardProps } from "../types";
import { CleaningFooter } from "./CleaningFooter";
import { deltaCards } from "./detection";
import { RulesSection } from "./RulesSection";
import { SupplementSection } from "./SupplementSection";
import { useCleaningPlan } from "./useCleaningPlan";

const DETECTOR_ORDER = "CL05→CL02/02b/03→CL01→CL08→CL04→CL07→CL06→CL09→CL10→CL11→CL12";

/** C06: the detector's rules, reviewed, previewed, optionally advised by the AI, then executed or skipped. */
export function CleaningPlanCard(props: CardProps) {
  const { card, update } = props;
  const view = useCleaningPlan(props);
  const { failure, context, detected } = view;
  const deltas = deltaCards(card.data.delta_est);
  useAnnounceCard(card.id, card.title, update);

  return (
    <CardFrame
      stage={card.stage}
      status={card.status}
      title={card.title}
      badge={<span className="tagm">阻塞</span>}
      footer={<CleaningFooter view={view} />}
    >
      <KeyValue label="输入版本 raw" value={<code className="mono">{context.dataset_id === "" ? "—" : context.dataset_id}</code>} />
      {failure !== null && (
        // Once detection has run there is nothing to detect again.
        <EngineFailureBox failure={failure} onRetry={detected ? undefined : view.retryDetect} onDismiss={view.dismissFailure} />
      )}
      {view.detecting && <BusyChip label={`本机检测器运行中（${DETECTOR_ORDER}）`} />}
      {view.execMode !== null && (
        <JobProgress job={view.job} label={view.execMode === "skip" ? "写入 cleaned 版本（无改动）" : "Worker 执行清洗"} />
      )}
      {deltas.length > 0 && (
        <div className="cards">
          {deltas.map(([key, value]) => (
            <div key={key} className="card">
              <code className="mono">{key}</code> <b>{formatCount(value)}</b>
            </div>
          ))}
        </div>
      )}
      {detected && view.join.available.length > 0 && (
        <SupplementSection join={view.join} locked={view.detecting || view.execMode !== null} />
      )}
      {detected && <RulesSection view={view} data={card.data} />}
    </CardFrame>
  );
}
