import { useState } from "react";
import { BusyChip } from "../../widgets/BusyChip";
import { CardFooter } from "../../widgets/CardFooter";
import { CardFrame } from "../../widgets/CardFrame";
import { KeyValue } from "../../widgets/KeyValue";
import { TwoClickButton, twoClickProps } from "../../widgets/TwoClickButton";
import { useTwoClickConfirm } from "../../widgets/useTwoClickConfirm";
import { EngineFailureBox, JobProgress } from "../shared/EngineWidgets";
import type { CardProps } from "../types";
import { FIT_SCOPES, isFitScope, protectedColumnNames } from "./catalogue";
import { MissingList } from "./MissingList";
import { OptionCards } from "./OptionCards";
import { useImputation, type ImputationControls } from "./useImputation";

function Fields({ controls }: { readonly controls: ImputationControls }) {
  const { data, busy } = controls;
  return (
    <div className="flex tight fields-row">
      <label className="field">
        <span className="field-name">fit_scope</span>
        <select
          className="select"
          value={data.fit_scope}
          disabled={busy}
          onChange={(event) => isFitScope(event.target.value) && controls.setFitScope(event.target.value)}
        >
          {FIT_SCOPES.map((scope) => (
            <option key={scope} value={scope}>
              {scope}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span className="field-name">random_seed</span>
        <input
          className="input num-input"
          type="number"
          value={controls.seedText}
          disabled={busy}
          onChange={(event) => controls.setSeed(event.target.value)}
        />
      </label>
      <span className="note grow">
        监督族在 C09 折内重拟合插补器防泄漏；本卡产出的 imputed 版本供描述统计与非监督/因果族直接使用。
      </span>
    </div>
  );
}

/** Decides how missing values of the cleaned dataset are filled, and runs it. */
export function ImputationCard(props: CardProps) {
  const { card } = props;
  const controls = useImputation(props);
  const { data, context, busy, paid } = controls;
  const [ticked, setTicked] = useState(false);
  const [arm, armedKey] = useTwoClickConfirm();
  const protectedNames = protectedColumnNames(controls.columns);
  const source = data.fromAi ? "ai" : "user";

  const footer = (
    <CardFooter
      consent={{
        checked: ticked,
        onChange: setTicked,
        label: (
          <>
            我已确认插补方法（<code>proposal_source={source}</code>）；执行后生成新版本 <code>imputed</code>
            ，监督类分析将在训练侧按同一方法重拟合。
          </>
        ),
      }}
    >
      <TwoClickButton
        {...twoClickProps(arm, armedKey, "run", controls.execute)}
        className="btn pri"
        label={controls.executing ? "插补中…" : `确认插补${data.method_id === "" ? "" : ` · ${data.method_id}`}`}
        armedLabel="再点一次确认插补"
        disabled={!controls.canExecute || !ticked}
      />
      <button
        type="button"
        className="btn"
        disabled={!controls.canRecommend}
        title={paid ? "只送 missing_summary 与方法目录" : "免费路径不调用 AI"}
        onClick={controls.recommend}
      >
        {controls.aiBusy ? "AI 推荐中…" : "让 AI 推荐"}
      </button>
    </CardFooter>
  );

  return (
    <CardFrame stage={card.stage} status={card.status} title={card.title} badge={<span className="tagm">阻塞</span>} footer={footer}>
      <KeyValue label="输入版本 cleaned" value={<code className="mono">{context.dataset_id === "" ? "—" : context.dataset_id}</code>} />
      {controls.failure !== null && (
        // Once the catalogue is read there is nothing to load again.
        <EngineFailureBox failure={controls.failure} onRetry={data.loaded ? undefined : controls.retryLoad} onDismiss={controls.dismissFailure} />
      )}
      {controls.loading && <BusyChip label="读取 missing_summary 与 IM00–IM09 目录" />}
      {controls.executing && <JobProgress job={controls.job} label="Worker 执行插补（目标列与保护列不参与）" />}
      {data.loaded && (
        <>
          <MissingList
            summary={data.summary}
            options={data.options}
            overrides={data.per_column_override}
            disabled={busy}
            onOverride={controls.setOverride}
          />
          <OptionCards options={data.options} selected={data.method_id} disabled={busy} onSelect={controls.selectMethod} />
          <Fields controls={controls} />
          <div className="note">
            🔒 目标列不参与插补（<code>target_excluded=true</code>）
            {protectedNames.length > 0 && `；保护列 ${protectedNames.join(" · ")} 不插补`}。
          </div>
          {data.recommendation !== null && (
            <div className="flash" data-testid="imputation-recommendation">
              <b>recommendation_ai</b> · {data.recommendation}
            </div>
          )}
        </>
      )}
    </CardFrame>
  );
}
