import { useMemo, useState } from "react";
import type { Card } from "../../projects/model";
import { BusyChip } from "../../widgets/BusyChip";
import { CardFrame } from "../../widgets/CardFrame";
import { ErrorBox } from "../../widgets/ErrorBox";
import { useTwoClickConfirm } from "../../widgets/useTwoClickConfirm";
import { cardCode } from "../definition";
import type { CardProps } from "../types";
import {
  chooseOption,
  finaliseAnswers,
  isFinalRound,
  setAnswer,
  shownRound,
  toggleSkip,
} from "./answers";
import { abandonClarification, confirmClarification, generateRound, recordRound, type ConfirmMode } from "./flow";
import {
  CLARIFY_AGENT,
  INTENT_FIELDS,
  INTENT_LABELS,
  MAX_QUESTIONS,
  MAX_ROUNDS,
  readClarifyData,
  type ClarifyData,
  type Question,
} from "./model";

interface QuestionBlockProps {
  readonly card: Card;
  readonly question: Question;
  readonly answer: unknown;
  readonly skipped: boolean;
  readonly editable: boolean;
  readonly update: CardProps["update"];
}

function QuestionBlock({ card, question, answer, skipped, editable, update }: QuestionBlockProps) {
  const enabled = editable && !skipped;
  const set = (value: string) => update(setAnswer(card.id, question.qid, value));
  let control;
  if (question.kind === "single" || question.kind === "multi") {
    const chosen = (option: string) => (Array.isArray(answer) ? answer.includes(option) : answer === option);
    control = (
      <div className="opts">
        {question.options.map((option) => (
          <button
            key={option}
            type="button"
            className={chosen(option) ? "opt on" : "opt"}
            aria-pressed={chosen(option)}
            disabled={!enabled}
            onClick={() => update(chooseOption(card.id, question, option))}
          >
            {option}
          </button>
        ))}
      </div>
    );
  } else if (question.kind === "text") {
    control = (
      <textarea
        className="ta"
        rows={2}
        placeholder="留空即记为跳过，由 AI 给默认假设"
        value={typeof answer === "string" ? answer : ""}
        disabled={!enabled}
        onChange={(event) => set(event.target.value)}
      />
    );
  } else {
    control = (
      <div className="flex" style={{ gap: 8 }}>
        <input
          className="input"
          inputMode="decimal"
          style={{ width: 110, textAlign: "right" }}
          value={typeof answer === "number" ? String(answer) : typeof answer === "string" ? answer : ""}
          disabled={!enabled}
          onChange={(event) => set(event.target.value)}
        />
        <span className="dim">留空即记为跳过</span>
      </div>
    );
  }
  return (
    <div className="qa" data-qid={question.qid} style={skipped ? { opacity: 0.5 } : undefined}>
      <div className="flex" style={{ gap: 8 }}>
        <span className="tagm">{question.kind}</span>
        <code className="mono">{question.qid}</code>
        <span className="grow" />
        <button
          type="button"
          className="btn sm"
          disabled={!editable}
          onClick={() => update(toggleSkip(card.id, question.qid))}
        >
          {skipped ? "已跳过 · 恢复" : "跳过"}
        </button>
      </div>
      <div className="q">{question.text}</div>
      {control}
      {question.why !== "" && <div className="why">为什么问：{question.why}</div>}
    </div>
  );
}

/** The primary button's label and armed label for the card's state. */
export function primaryLabels(status: Card["status"], data: ClarifyData): readonly [string, string] {
  if (status === "needs_review") return [`重新生成第 ${shownRound(data)} 轮`, "再点一次 · 重新生成"];
  if (status === "generating") return ["生成中…", "生成中…"];
  if (isFinalRound(data)) {
    return [data.questions.length === 0 ? "确认研究问题" : "提交并确认", "再点一次 · 确认并进入选库"];
  }
  return ["提交本轮回答", `再点一次 · 生成第 ${data.round + 2} 轮`];
}

function primaryKey(status: Card["status"], data: ClarifyData): string {
  if (status === "needs_review") return "retry";
  return isFinalRound(data) ? "converge" : "submit";
}

/** C01: turns the research idea into a clarified question over at most three rounds. */
export function ClarificationCard({ project, card, update, toast, refreshBalance }: CardProps) {
  const data = useMemo(() => readClarifyData(card.data), [card.data]);
  // Part of the view, not of the card: ticked whenever the card is shown anew.
  const [acknowledged, setAcknowledged] = useState(true);
  const [arm, armedKey] = useTwoClickConfirm();
  const { status } = card;
  const round = shownRound(data);
  const generating = status === "generating";
  const editable = status === "awaiting_user";

  const generate = (
    nextRound: number,
    previous: readonly Question[],
    answers: ClarifyData["answers"],
    skipped: readonly string[],
  ) =>
    void generateRound({
      question: project.question,
      cardId: card.id,
      round: nextRound,
      previous,
      answers,
      skipped,
      update,
      toast,
      refreshBalance,
    });

  const confirm = (confirmedRound: number, mode: ConfirmMode) => {
    const final = finaliseAnswers(data.questions, data.answers, data.skipped);
    update(confirmClarification(card.id, confirmedRound, final, mode));
    const next = `接下来选库（${cardCode("db_candidates")}）`;
    toast("ok", mode === "defaults" ? `已按 AI 默认假设收敛，${next}` : `澄清完成，${next}`);
  };

  const regenerate = () => {
    if (!acknowledged) {
      toast("info", "请先勾选计费知悉，再重新生成。");
      return;
    }
    if (!arm("retry")) return;
    generate(Math.min(data.round + 1, MAX_ROUNDS), data.questions, data.answers, data.skipped);
  };

  const primary = () => {
    if (status === "needs_review") {
      regenerate();
      return;
    }
    if (status !== "awaiting_user") return;
    if (!acknowledged) {
      toast("info", "请先勾选计费知悉，再提交本轮回答。");
      return;
    }
    if (isFinalRound(data)) {
      if (!arm("converge")) return;
      confirm(Math.max(data.questions.length === 0 ? data.round : data.round + 1, 1), "answers");
      return;
    }
    if (!arm("submit")) return;
    const final = finaliseAnswers(data.questions, data.answers, data.skipped);
    update(recordRound(card.id, data.round + 1, final));
    generate(data.round + 2, data.questions, final.answers, final.skipped);
  };

  const adoptDefaults = () => {
    if (data.intent === null) {
      toast("info", "还没有 intent_draft 草案，先重新生成一轮。");
      return;
    }
    if (arm("defaults")) confirm(Math.max(data.round, 1), "defaults");
  };

  const abandon = () => {
    if (!arm("abandon")) return;
    update(abandonClarification(card.id));
    toast("info", "已放弃本次澄清。");
  };

  const [primaryLabel, primaryArmed] = primaryLabels(status, data);
  const key = primaryKey(status, data);
  const armedClass = (base: string, armKey: string) => (armedKey === armKey ? `${base} confirm2` : base);

  const footer = (
    <>
      <button
        type="button"
        className={armedClass("btn pri", key)}
        disabled={generating || (status !== "awaiting_user" && status !== "needs_review")}
        onClick={primary}
      >
        {armedKey === key ? primaryArmed : primaryLabel}
      </button>
      <button
        type="button"
        className={armedClass("btn", "defaults")}
        disabled={data.intent === null || generating}
        onClick={adoptDefaults}
      >
        {armedKey === "defaults" ? "再点一次 · 采纳草案" : "按 AI 默认假设"}
      </button>
      <button type="button" className={armedClass("btn danger", "abandon")} onClick={abandon}>
        {armedKey === "abandon" ? "再点一次确认放弃" : "放弃"}
      </button>
      <label className="ck decl">
        <input
          type="checkbox"
          checked={acknowledged}
          onChange={(event) => setAcknowledged(event.target.checked)}
        />
        我知悉本轮问答按实际用量计费，且「放弃」不可撤销、不退。
      </label>
    </>
  );

  return (
    <CardFrame stage={card.stage} status={status} title={card.title} footer={footer}>
      <div className="flex" style={{ gap: 8 }}>
        <span className="tagm">{CLARIFY_AGENT}</span>
        <code className="mono">{data.model === "" ? "…" : data.model}</code>
        <span className="grow" />
        <span className="dim">≤{MAX_QUESTIONS} 题/轮</span>
      </div>
      <div className="flex" style={{ gap: 8 }} data-testid="clarify-progress">
        <span>轮次</span>
        <div className={round === MAX_ROUNDS ? "bar warn grow" : "bar grow"}>
          <i style={{ width: `${Math.round((round / MAX_ROUNDS) * 100)}%` }} />
        </div>
        <span className="num">
          {round}/{MAX_ROUNDS}
        </span>
      </div>
      {data.error !== null && <ErrorBox text={data.error} />}
      {status === "needs_review" && data.raw !== "" && (
        <>
          <div className="flash warn">模型这次没有返回可解析的 JSON。原文如下，可直接重新生成；本次已产生的用量仍会计入。</div>
          <pre className="code" style={{ maxHeight: 150, overflow: "auto" }}>
            {data.raw}
          </pre>
          <div>
            <button type="button" className={armedClass("btn sm", "retry")} onClick={regenerate}>
              {armedKey === "retry" ? "再点一次确认" : `重新生成第 ${round} 轮`}
            </button>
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
      {data.intent !== null && (
        <div className="panelbox" data-testid="intent-draft">
          <h4>INTENT_DRAFT · 草案</h4>
          {INTENT_FIELDS.map((field) => {
            const value = data.intent?.[field] ?? "";
            return (
              <div key={field} className="kvline" title={field}>
                <span>{INTENT_LABELS[field]}</span>
                <b>{value === "" ? `（${INTENT_LABELS[field]}未定）` : value}</b>
              </div>
            );
          })}
        </div>
      )}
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
