import { useMemo } from "react";
import { BusyChip } from "../../widgets/BusyChip";
import { CardFrame } from "../../widgets/CardFrame";
import { ErrorBox } from "../../widgets/ErrorBox";
import { ProgressBar } from "../../widgets/ProgressBar";
import { TwoClickButton } from "../../widgets/TwoClickButton";
import type { CardProps } from "../types";
import { shownRound } from "./answers";
import { ClarifyFooter } from "./ClarifyFooter";
import { DraftPanel } from "./DraftPanel";
import { CLARIFY_AGENT, MAX_QUESTIONS, MAX_ROUNDS, readClarifyData } from "./model";
import { QuestionBlock } from "./QuestionBlock";
import { useClarifyButtons } from "./useClarifyButtons";

/** Turns the research idea into a clarified question over at most three rounds. */
export function ClarificationCard(props: CardProps) {
  const { card, update } = props;
  const data = useMemo(() => readClarifyData(card.data), [card.data]);
  const controls = useClarifyButtons(props, data);
  const { status } = card;
  const round = shownRound(data);
  const generating = status === "generating";
  const editable = status === "awaiting_user";

  return (
    <CardFrame stage={card.stage} status={status} title={card.title} footer={<ClarifyFooter {...controls} />}>
      <div className="flex tight">
        <span className="tagm">{CLARIFY_AGENT}</span>
        <code className="mono">{data.model === "" ? "…" : data.model}</code>
        <span className="grow" />
        <span className="dim">≤{MAX_QUESTIONS} 题/轮</span>
      </div>
      <div className="flex tight" data-testid="clarify-progress">
        <span>轮次</span>
        <ProgressBar percent={(round / MAX_ROUNDS) * 100} tone={round === MAX_ROUNDS ? "warn" : undefined} label="轮次" className="grow" />
        <span className="num">
          {round}/{MAX_ROUNDS}
        </span>
      </div>
      {data.error !== null && <ErrorBox text={data.error} />}
      {status === "needs_review" && data.raw !== "" && (
        <>
          <div className="flash warn">模型这次没有返回可解析的 JSON。原文如下，可直接重新生成；本次已产生的用量仍会计入。</div>
          <pre className="code raw-reply">{data.raw}</pre>
          <div>
            <TwoClickButton {...controls.button("retry")} className="btn sm" />
          </div>
        </>
      )}
      {status === "needs_review" && data.questions.length > 0 && (
        <div className="note">下面仍是第 {Math.max(round - 1, 1)} 轮的题目与你的作答，本轮重新生成前不可再改。</div>
      )}
      {generating && <BusyChip label={`正在生成第 ${round} 轮问题…`} />}
      {!generating &&
        data.questions.map((question) => (
          <QuestionBlock
            key={question.qid}
            card={card}
            question={question}
            answer={data.answers[question.qid]}
            skipped={data.skipped.includes(question.qid)}
            editable={editable}
            update={update}
          />
        ))}
      {editable && data.questions.length === 0 && (
        <div className="note">模型认为信息已经足够，本轮没有追问。核对下方草案后确认即可进入选库。</div>
      )}
      {data.intent !== null && <DraftPanel intent={data.intent} />}
      {data.skipped.length > 0 && (
        <div className="note" data-testid="clarify-skips">
          已跳过 {data.skipped.length} 题，将作为 AI 默认假设随汇总带进选库：{data.skipped.join("、")}
        </div>
      )}
      <div className="note">
        阻塞卡：确认或放弃后才会进入下一阶段；中栏对话不受限（<code className="mono">allow_chat</code>）。
      </div>
    </CardFrame>
  );
}
