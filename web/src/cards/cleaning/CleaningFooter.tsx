import { CardFooter } from "../../widgets/CardFooter";
import { TwoClickButton, twoClickProps } from "../../widgets/TwoClickButton";
import { enabledRules, recommendedRules } from "./rules";
import type { CleaningPlanView } from "./useCleaningPlan";

/** The tick, execute (two clicks), the recommended set, and skip (two clicks). */
export function CleaningFooter({ view }: { readonly view: CleaningPlanView }) {
  const { arm, armedKey, detected, ticked, rules } = view;
  const enabled = enabledRules(rules).length;
  // A commit waits while the AI is busy, so its late answer cannot change what was executed.
  const idle = detected && !view.detecting && view.execMode === null && !view.busy;
  const joining = view.join.request()?.tables.length ?? 0;
  const consent = (
    <>
      我已核对规则；执行后生成新版本 <code>cleaned</code>
      {joining > 0 && (
        <>
          ，并先把 {joining} 张补充表按分析单位聚合成 <code>supplemented</code> 版本
        </>
      )}
      。
    </>
  );
  const canRun = idle && ticked && enabled > 0;
  const canRecommend = detected && !view.detecting && view.execMode === null;
  const canSkip = idle && ticked;
  return (
    <CardFooter consent={{ checked: ticked, onChange: view.setTicked, label: consent }}>
      <TwoClickButton
        {...twoClickProps(arm, armedKey, "run", () => void view.execute("run"))}
        label={view.execMode === "run" ? "执行中…" : `确认执行（${enabled} 条）`}
        armedLabel="再点一次确认执行"
        className={canRun ? "btn pri" : "btn pri dis"}
        armedClassName="btn confirm2"
        disabled={!canRun}
      />
      <button
        type="button"
        className={canRecommend ? "btn" : "btn dis"}
        disabled={!canRecommend}
        onClick={() => view.storeRules(recommendedRules(rules))}
      >
        全部按推荐
      </button>
      <TwoClickButton
        {...twoClickProps(arm, armedKey, "skip", () => void view.execute("skip"))}
        label="跳过清洗"
        armedLabel="再点一次确认跳过"
        className={canSkip ? "btn" : "btn dis"}
        disabled={!canSkip}
      />
    </CardFooter>
  );
}
