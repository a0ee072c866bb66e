import { useId } from "react";
import type { Card } from "../../projects/model";
import type { CardProps } from "../types";
import { chooseOption, setAnswer, toggleSkip } from "./answers";
import type { Question } from "./model";

interface QuestionBlockProps {
  readonly card: Card;
  readonly question: Question;
  readonly answer: unknown;
  readonly skipped: boolean;
  readonly editable: boolean;
  readonly update: CardProps["update"];
}

interface AnswerControlProps extends Omit<QuestionBlockProps, "skipped" | "editable"> {
  readonly enabled: boolean;
  /** The id of the question's text, which names the control. */
  readonly labelledBy: string;
}

function AnswerControl({ card, question, answer, enabled, labelledBy, update }: AnswerControlProps) {
  const set = (value: string) => update(setAnswer(card.id, question.qid, value));
  if (question.kind === "single" || question.kind === "multi") {
    const chosen = (option: string) => (Array.isArray(answer) ? answer.includes(option) : answer === option);
    return (
      <div className="opts" role="group" aria-labelledby={labelledBy}>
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
  }
  if (question.kind === "text") {
    return (
      <textarea
        className="ta"
        rows={2}
        aria-labelledby={labelledBy}
        placeholder="留空即记为跳过，由 AI 给默认假设"
        value={typeof answer === "string" ? answer : ""}
        disabled={!enabled}
        onChange={(event) => set(event.target.value)}
      />
    );
  }
  return (
    <div className="flex tight">
      <input
        className="input num-input"
        inputMode="decimal"
        aria-labelledby={labelledBy}
        value={typeof answer === "number" ? String(answer) : typeof answer === "string" ? answer : ""}
        disabled={!enabled}
        onChange={(event) => set(event.target.value)}
      />
      <span className="dim">留空即记为跳过</span>
    </div>
  );
}

/** One question of the round: its kind and qid, the skip toggle, the text, the answer control and why it is asked. */
export function QuestionBlock({ card, question, answer, skipped, editable, update }: QuestionBlockProps) {
  const textId = useId();
  return (
    <div className={skipped ? "qa skipped" : "qa"} data-qid={question.qid}>
      <div className="flex tight">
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
      <div className="q" id={textId}>
        {question.text}
      </div>
      <AnswerControl
        card={card}
        question={question}
        answer={answer}
        enabled={editable && !skipped}
        labelledBy={textId}
        update={update}
      />
      {question.why !== "" && <div className="why">为什么问：{question.why}</div>}
    </div>
  );
}
