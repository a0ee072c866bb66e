import { chatCompletion } from "../../api/ai";
import { errorText } from "../../api/errors";
import {
  addDecision,
  addMessage,
  advanceStage,
  isLiveStatus,
  isoNow,
  patchCard,
  upsertCard,
  type Card,
  type CardPatch,
  type Project,
} from "../../projects/model";
import type { ToastFn } from "../../widgets/toasts";
import { cardCode } from "../definition";
import { addCharge, announceCard, newCard } from "../shared/cardOps";
import { MODEL_ALIAS, modelFor, preferredModel } from "../shared/compliance";
import { loadPricingSheet } from "../shared/cost";
import type { ProjectUpdate } from "../types";
import type { FinalAnswers } from "./answers";
import {
  CLARIFY_AGENT,
  CLARIFY_ANNOUNCEMENT,
  INITIAL_DATA,
  MAX_ROUNDS,
  generatingSummary,
  readClarifyData,
  renameReused,
  roundTitle,
  type Answers,
  type Question,
} from "./model";
import { parseClarifyReply } from "./parse";
import { CLARIFY_SYSTEM_PROMPT, clarifyUserMessage } from "./prompt";

function liveCard(project: Project, cardId: string): Card | null {
  const card = project.cards.find((candidate) => candidate.id === cardId);
  return card !== undefined && isLiveStatus(card.status) ? card : null;
}

/** Patches the card only while it is still open: a closed card never comes back to life. */
function patchLive(cardId: string, patch: CardPatch) {
  return (project: Project): Project =>
    liveCard(project, cardId) === null ? project : patchCard(cardId, patch)(project);
}

function announce(project: Project, cardId: string): Project {
  return announceCard(project, { id: cardId, title: CLARIFY_ANNOUNCEMENT });
}

/** The model's reply to round `round`: charged in any case, shown only while the card is open. */
function applyReply(cardId: string, round: number, text: string, charge: number | null) {
  return (project: Project): Project => {
    let next = addCharge(project, cardId, charge);
    const card = liveCard(next, cardId);
    if (card === null) return next;
    const parsed = parseClarifyReply(text, round);
    if (parsed === null) {
      const error =
        text.trim() === ""
          ? `第 ${round} 轮模型只返回了思考过程、没有正文（输出配额被思考占满）。本次用量已计入，请重新生成。`
          : `第 ${round} 轮模型返回的不是可解析的 JSON。本次用量已计入，可核对下方原文后重新生成。`;
      next = patchCard(cardId, {
        status: "needs_review",
        data: { raw: text, error, summary: "模型返回无法解析，待重新生成" },
      })(next);
      return announce(next, cardId);
    }
    const stored = readClarifyData(card.data);
    const questions = renameReused(parsed.questions, stored.answers, stored.skipped, round);
    const summary =
      questions.length === 0
        ? `第 ${round} 轮：模型认为信息已足够`
        : `第 ${round}/${MAX_ROUNDS} 轮 · ${questions.length} 题待答`;
    next = patchCard(cardId, {
      status: "awaiting_user",
      data: {
        questions,
        ...(parsed.intent === null ? {} : { intent: parsed.intent }),
        raw: "",
        error: null,
        summary,
      },
    })(next);
    next = announce(next, cardId);
    return round > 1 ? addMessage(next, "system", `澄清进入第 ${round}/${MAX_ROUNDS} 轮`) : next;
  };
}

/** Stores the submitted answers of a round while the card waits for them. */
export function recordRound(cardId: string, round: number, final: FinalAnswers) {
  return (project: Project): Project => {
    if (liveCard(project, cardId)?.status !== "awaiting_user") return project;
    return patchCard(cardId, { data: { round, answers: final.answers, skipped: final.skipped } })(project);
  };
}

/** A failed call: nothing is charged; an open card waits for regeneration. */
function applyFailure(cardId: string, text: string) {
  return (project: Project): Project => {
    if (liveCard(project, cardId) === null) return project;
    const next = patchCard(cardId, { status: "needs_review", data: { error: text, summary: "生成失败，待重试" } })(project);
    return announce(next, cardId);
  };
}

export type ConfirmMode = "answers" | "defaults";

const SUMMARY_LENGTH = 34;

/** The clarified question: the draft's, else the project's idea. */
export function clarifiedQuestion(intentQuestion: string | undefined, projectQuestion: string): string {
  const fromDraft = (intentQuestion ?? "").trim();
  if (fromDraft !== "") return fromDraft;
  const idea = projectQuestion.trim();
  return idea === "" ? "（未填写研究想法）" : idea;
}

/** Cut to 34 UTF-16 code units with "…" when longer. */
export function shortSummary(question: string): string {
  return question.length > SUMMARY_LENGTH ? `${question.slice(0, SUMMARY_LENGTH)}…` : question;
}

/** Closes the card as confirmed, logs the decision and moves the project on to `routed`. */
export function confirmClarification(cardId: string, round: number, final: FinalAnswers, mode: ConfirmMode) {
  return (project: Project): Project => {
    const card = liveCard(project, cardId);
    if (card === null) return project;
    const intent = readClarifyData(card.data).intent;
    const question = clarifiedQuestion(intent?.research_question, project.question);
    let next = patchCard(cardId, {
      status: "confirmed",
      resolvedAt: isoNow(),
      title: `${CLARIFY_ANNOUNCEMENT} · ${round}/${MAX_ROUNDS} 轮已确认`,
      data: { round, answers: final.answers, skipped: final.skipped, summary: shortSummary(question) },
    })(project);
    next = addDecision(next, {
      cardType: "clarify_qa",
      stage: "intake",
      source: "ai",
      choice: { round, answers: final.answers, intent, skipped: final.skipped, mode },
      rationale: `研究问题经 ${round} 轮澄清确定为：${question}`,
      // The latest charge, so that a reply booked after the card was drawn is not left out.
      chargedCny: card.chargedCny,
    });
    next = addMessage(next, "system", "阶段 intake → routed");
    return advanceStage(next, "routed");
  };
}

/** Closes the card as rejected; no decision, and the stage stays. */
export function abandonClarification(cardId: string) {
  return (project: Project): Project => {
    if (liveCard(project, cardId) === null) return project;
    const next = patchCard(cardId, {
      status: "rejected",
      resolvedAt: isoNow(),
      data: { summary: "用户放弃澄清" },
    })(project);
    return addMessage(next, "system", `澄清已放弃，可重新开始 ${cardCode("clarify_qa")}。`);
  };
}

/** The model to name: the sheet's preference resolved through the one alias; the alias when no sheet loads. */
async function chooseModel(): Promise<string> {
  try {
    const sheet = await loadPricingSheet();
    return modelFor(CLARIFY_AGENT, preferredModel(sheet, CLARIFY_AGENT) ?? MODEL_ALIAS);
  } catch {
    return MODEL_ALIAS;
  }
}

export interface GenerationRequest {
  /** The project's research idea. */
  readonly question: string;
  readonly cardId: string;
  readonly round: number;
  readonly previous: readonly Question[];
  readonly answers: Answers;
  readonly skipped: readonly string[];
  readonly update: ProjectUpdate;
  readonly toast: ToastFn;
  readonly refreshBalance: () => void;
}

/** Asks the clarifier for round `round` and stores its questions; every change applies to the latest state. */
export async function generateRound(request: GenerationRequest): Promise<void> {
  const { cardId, round, update, toast } = request;
  update(
    patchLive(cardId, {
      status: "generating",
      title: roundTitle(round),
      data: { raw: "", error: null, summary: generatingSummary(round) },
    }),
  );
  const model = await chooseModel();
  update(patchLive(cardId, { data: { model } }));
  const user = clarifyUserMessage({
    idea: request.question,
    round,
    previous: request.previous,
    answers: request.answers,
    skipped: request.skipped,
  });
  let reply;
  try {
    reply = await chatCompletion(CLARIFY_AGENT, model, [
      { role: "system", content: CLARIFY_SYSTEM_PROMPT },
      { role: "user", content: user },
    ]);
  } catch (error) {
    const text = errorText(error);
    update(applyFailure(cardId, text));
    toast("err", `澄清问题生成失败：${text}`);
    return;
  }
  update(applyReply(cardId, round, reply.text, reply.chargedCny));
  request.refreshBalance();
}

/** Starts a clarification card (superseding any open one) and asks for round 1. */
export function startClarification(
  project: Project,
  update: ProjectUpdate,
  toast: ToastFn,
  refreshBalance: () => void,
): Promise<void> {
  const card = newCard({
    kind: "clarify_qa",
    stage: "intake",
    title: roundTitle(1),
    data: INITIAL_DATA,
    status: "generating",
    blocking: true,
    allowChat: true,
  });
  update((latest) => upsertCard(latest, card));
  return generateRound({
    question: project.question,
    cardId: card.id,
    round: 1,
    previous: [],
    answers: {},
    skipped: [],
    update,
    toast,
    refreshBalance,
  });
}
