/** Starting the candidates card and filling it: catalogue, rights, prices, records, templates, then the rationale. */

import { chatCompletion } from "../../api/ai";
import { errorText } from "../../api/errors";
import { PricingApi } from "../../api/platform";
import { ResearchApi } from "../../api/research";
import { addMessage, patchCard, upsertCard, type Project } from "../../projects/model";
import type { ToastFn } from "../../widgets/toasts";
import { pickAuthorization } from "../authorization/records";
import { answerObject, authorizationRecords } from "../authorization/state";
import { addCharge, patchLive } from "../shared/cardOps";
import { loadHere } from "../shared/runningHere";
import { modelFor, preferredModel } from "../shared/compliance";
import type { ProjectUpdate } from "../types";
import { buildCandidate, isSelectable } from "./candidate";
import { CANDIDATES_ANNOUNCEMENT, newCandidatesCard, type SourceErrors } from "./data";
import { ROUTER_AGENT, catalogueEntries, rankCatalogue, routerMessages, routingQuestion, rulesRationale } from "./ranking";

const NO_CATALOGUE_LIST = "库目录返回格式不符：缺少 databases 列表";

const valueOf = <T,>(result: PromiseSettledResult<T>): T | null => (result.status === "fulfilled" ? result.value : null);
const failureOf = (result: PromiseSettledResult<unknown>): string | undefined =>
  result.status === "rejected" ? errorText(result.reason) : undefined;

/** Fills the card for the question; safe to run again for a retry. */
export async function generateCandidates(
  cardId: string,
  question: string,
  update: ProjectUpdate,
  toast: ToastFn,
  refreshBalance: () => void,
): Promise<void> {
  await loadHere(cardId, () => fill(cardId, question, update, toast, refreshBalance));
}

async function fill(cardId: string, question: string, update: ProjectUpdate, toast: ToastFn, refreshBalance: () => void) {
  update(patchLive(cardId, { status: "generating", data: { error: null } }));
  const [catalogue, rights, sheet, records] = await Promise.allSettled([
    ResearchApi.databases().then(answerObject),
    ResearchApi.entitlements().then(answerObject),
    PricingApi.sheet(),
    ResearchApi.authorizations().then(answerObject),
  ]);
  const entries = catalogue.status === "fulfilled" ? catalogueEntries(catalogue.value) : null;
  if (entries === null) {
    const error = catalogue.status === "rejected" ? errorText(catalogue.reason) : NO_CATALOGUE_LIST;
    update(patchLive(cardId, { status: "awaiting_user", data: { error, candidates: [] } }));
    toast("err", `读取库目录失败：${error}`);
    return;
  }

  const ranked = rankCatalogue(entries, question);
  const templates = await Promise.allSettled(
    ranked.map(({ entry }) => ResearchApi.templates(String(entry.database_id)).then(answerObject)),
  );
  const authorizations = authorizationRecords(valueOf(records));
  const candidates = ranked.map(({ entry, reason }, i) => {
    const answer = templates[i] as PromiseSettledResult<unknown>;
    const databaseId = String(entry.database_id);
    return buildCandidate(
      entry,
      reason,
      valueOf(rights),
      valueOf(answer),
      failureOf(answer) ?? null,
      valueOf(sheet),
      pickAuthorization(authorizations, databaseId),
    );
  });
  const failed = { entitlements: failureOf(rights), pricing: failureOf(sheet), authorizations: failureOf(records) };
  const sourceErrors: SourceErrors = Object.fromEntries(Object.entries(failed).filter(([, text]) => text !== undefined));
  update(
    patchLive(cardId, {
      status: "awaiting_user",
      data: {
        candidates,
        rationale: rulesRationale(candidates),
        rationale_source: "rules",
        selected: candidates.find(isSelectable)?.database_id ?? null,
        error: null,
        summary: `候选 ${candidates.length} 个`,
        source_errors: sourceErrors,
      },
    }),
  );
  if (candidates.length === 0) {
    toast("err", "库目录返回空候选");
    return;
  }

  try {
    const model = modelFor(ROUTER_AGENT, preferredModel(valueOf(sheet), ROUTER_AGENT));
    const reply = await chatCompletion(ROUTER_AGENT, model, routerMessages(question, candidates), { compliance: "open" });
    const text = reply.text.trim();
    // Booked and shown even when the card was closed meanwhile: the call was made and paid for.
    update((project) => {
      const next = addCharge(project, cardId, reply.chargedCny);
      return text === "" ? next : patchCard(cardId, { data: { rationale: text, rationale_source: "ai" } })(next);
    });
    if (text === "") toast("info", "排序理由未返回正文，仍用规则文案");
    refreshBalance();
  } catch (error) {
    toast("info", `排序理由用规则兜底：${errorText(error)}`);
  }
}

/** The stage host's "选数据库": a new card for the routing question, announced, then filled. */
export function startCandidates(project: Project, update: ProjectUpdate, toast: ToastFn, refreshBalance: () => void): void {
  const question = routingQuestion(project);
  const card = newCandidatesCard(question);
  update((latest) => addMessage(upsertCard(latest, card), "system", CANDIDATES_ANNOUNCEMENT, card.id));
  void generateCandidates(card.id, question, update, toast, refreshBalance);
}
