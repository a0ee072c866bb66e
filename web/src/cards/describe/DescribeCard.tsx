import { memo, useState } from "react";
import { CardFooter } from "../../widgets/CardFooter";
import { CardFrame } from "../../widgets/CardFrame";
import { KeyValue } from "../../widgets/KeyValue";
import { TwoClickButton, twoClickProps } from "../../widgets/TwoClickButton";
import { useTwoClickConfirm } from "../../widgets/useTwoClickConfirm";
import { EngineFailureBox, JobProgress } from "../shared/EngineWidgets";
import type { ToastFn } from "../../widgets/toasts";
import type { Artifact } from "../shared/artifacts";
import type { CardProps } from "../types";
import { DescribeTabs } from "./DescribeTabs";
import { FigureTile } from "./FigureTile";
import { GroupPicker } from "./GroupPicker";
import { InterpretationPanel } from "./InterpretationPanel";
import { useDescribe, type DescribeControls } from "./useDescribe";

const DIGEST_KEYS_SHOWN = 8;

function Tags({ controls }: { readonly controls: DescribeControls }) {
  const design = controls.context.survey_design;
  return (
    <div className="flex tight describe-tags">
      <span className="tagm">GROUP_BY · {controls.groupBy ?? "不分组"}</span>
      {design !== null ? (
        <span className="tagm inc">
          weighted · {design.weight}/{design.psu}/{design.strata}（锁定）
        </span>
      ) : (
        <span className="tagm">未加权</span>
      )}
      {controls.view !== null && <span className="tagm">variance · {controls.view.table1.variance_method}</span>}
    </div>
  );
}

/** The imputation's figures, closed at first; a wide dataset has hundreds, so the tiles exist only while it is open. */
const ImputeFigures = memo(function ImputeFigures({ figures, projectId, toast }: {
  readonly figures: readonly Artifact[];
  readonly projectId: string;
  readonly toast: ToastFn;
}) {
  const [open, setOpen] = useState(false);
  return (
    <details className="imputefigs" onToggle={(event) => setOpen(event.currentTarget.open)}>
      <summary>C07 插补前后分布 · {figures.length} 图（点开看原图）</summary>
      {open && (
        <div className="figgrid">
          {figures.map((figure) => (
            <FigureTile key={figure.artifact_id} projectId={projectId} artifact={figure} toast={toast} />
          ))}
        </div>
      )}
    </details>
  );
});

/** Describes the imputed dataset: Table 1, figures, correlations, missingness and an optional AI reading. */
export function DescribeCard(props: CardProps) {
  const { card, project } = props;
  const controls = useDescribe(props);
  const { view, failure, running } = controls;
  const [ticked, setTicked] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [arm, armedKey] = useTwoClickConfirm();
  const digestKeys = view === null ? [] : Object.keys(view.digest).slice(0, DIGEST_KEYS_SHOWN);

  const footer = (
    <CardFooter
      consent={{
        checked: ticked,
        onChange: setTicked,
        label: (
          <>
            我已核对 Table 1 与图表选择；确认写 <code>decision_log(describe)</code>，重跑免费、不回退阶段。
          </>
        ),
      }}
    >
      <TwoClickButton
        {...twoClickProps(arm, armedKey, "go", controls.confirm)}
        className="btn pri"
        label="继续 → 方法选择"
        armedLabel="再点一次确认"
        disabled={!controls.canConfirm || !ticked}
      />
      <button type="button" className="btn" disabled={running} onClick={controls.rerun}>
        重跑（免费）
      </button>
      <button type="button" className="btn" disabled={running} onClick={() => setPickerOpen(!pickerOpen)}>
        改分组变量
      </button>
      <button type="button" className="btn later" onClick={controls.later}>
        稍后
      </button>
    </CardFooter>
  );

  return (
    <CardFrame stage={card.stage} status={card.status} title={card.title} badge={<span className="tagm">非阻塞</span>} footer={footer}>
      <KeyValue label="输入版本 imputed" value={<code className="mono">{controls.context.dataset_id === "" ? "—" : controls.context.dataset_id}</code>} />
      <Tags controls={controls} />
      {controls.imputeFigures.length > 0 && <ImputeFigures figures={controls.imputeFigures} projectId={project.id} toast={props.toast} />}
      {failure !== null && <EngineFailureBox failure={failure} onRetry={controls.rerun} />}
      {running && <JobProgress job={controls.job} label="Worker describe_dataset（Table 1 / 分布 / 相关 / 缺失）" />}
      {pickerOpen && (
        <GroupPicker
          columns={controls.columns}
          initial={controls.groupBy}
          running={running}
          onRun={controls.runWith}
          onClose={() => setPickerOpen(false)}
        />
      )}
      {view !== null && (
        <>
          <DescribeTabs controls={controls} projectId={project.id} toast={props.toast} />
          <InterpretationPanel controls={controls} />
          <div className="note">
            digest 键：{digestKeys.length === 0 ? "—" : digestKeys.join(" · ")}；同一份 digest 作为 C09 method_selector 的输入。
          </div>
        </>
      )}
    </CardFrame>
  );
}
