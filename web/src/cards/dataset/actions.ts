/** The project changes of the dataset request card: quoting, submitting, reusing and cancelling. */

import {
  addDecision,
  addMessage,
  advanceStage,
  isoNow,
  patchCard,
  upsertCard,
  type CardPatch,
  type Project,
} from "../../projects/model";
import { formatCny } from "../../widgets/format";
import { asObject, asText } from "../../values";
import { mergeStorage, readStorageStatus, templateIdOf, type StorageStatus, type Template } from "./catalogue";
import { makeDeliveryCard } from "./delivery";
import { formatStamp } from "./format";
import { isFreeQuote, quoteTotal, type Quote, type ReuseOffer } from "./quote";
import type { Selection, TemplateRequest } from "./model";

/** The card's changes when a quote arrives: the quote, the quoted selection and a fresh submit key. */
export function quotedPatch(
  answer: Quote,
  stored: StorageStatus | null,
  selection: Selection,
  templates: readonly TemplateRequest[],
  submitKey: string,
): CardPatch {
  const fresh = readStorageStatus(answer.storage);
  const merged = mergeStorage(stored, fresh);
  const quote = { ...answer, storage: fresh };
  const estimated = answer.estimated_cost;
  return {
    status: "awaiting_user",
    estCostCny: typeof estimated === "number" && Number.isFinite(estimated) ? estimated : 0,
    data: {
      quote,
      template_id: selection.template_id,
      params: selection.params,
      driver_template_id: selection.driver_template_id,
      driver_params: selection.driver_template_id === null ? {} : selection.driver_params,
      templates_requested: templates,
      submit_key: submitKey,
      ...(merged === null ? {} : { storage: merged }),
      summary: answer.status === "reusable" ? "命中复用窗口 · 不扣费" : `报价 ${formatCny(quoteTotal(answer))}`,
    },
  };
}

/** Removes the quote, so that the changed template or parameters are quoted anew. */
export const CLEARED_QUOTE: CardPatch = { estCostCny: null, data: { quote: null, submit_key: null } };

export function cancelPatch(): CardPatch {
  return { status: "rejected", resolvedAt: isoNow(), data: { summary: "已取消取数" } };
}

/** What both ways of closing the card need to know. */
export interface Closing {
  readonly cardId: string;
  readonly databaseId: string;
  readonly template: Template | null;
  readonly selection: Selection;
  readonly templates: readonly TemplateRequest[];
  readonly quote: Quote;
}

function rationaleOf(closing: Closing): string {
  const { selection, databaseId, template } = closing;
  const description = asText(template?.description);
  const driver = selection.driver_template_id;
  const what = driver === null ? selection.template_id : `${driver}（队列驱动，自动附带）+ ${selection.template_id}`;
  return `按模板 ${what} 抽取 ${databaseId}：${description}`;
}

function deliveryOf(closing: Closing, datasetId: string, reused: boolean, packageId: string | null, expiresAt: string | null) {
  return makeDeliveryCard({
    datasetId,
    databaseId: closing.databaseId,
    templateId: templateIdOf(closing.template),
    templates: closing.templates,
    selection: closing.selection,
    deliveryMode: closing.quote.delivery_mode,
    reused,
    packageId,
    expiresAt,
  });
}

/** Closes the card on an accepted submit, logs the decision and opens the delivery card, in one change. */
export function applySubmit(project: Project, closing: Closing, answer: unknown, datasetId: string): Project {
  const { quote, selection } = closing;
  const record = asObject(answer) ?? {};
  const total = quoteTotal(quote);
  const free = isFreeQuote(quote);
  const breakdown = asObject(quote.price_breakdown);
  let next = patchCard(closing.cardId, {
    status: "confirmed",
    stage: "dataset_quoted",
    estCostCny: total,
    resolvedAt: isoNow(),
    data: {
      dataset_id: datasetId,
      submit_status: typeof record.status === "string" ? record.status : null,
      delivery_status: record.delivery_status ?? null,
      summary: free ? "已提交抽取 · 免费" : `已提交抽取 · 预估 ${formatCny(total)}`,
    },
  })(project);
  next = addDecision(next, {
    cardType: "dataset_spec",
    stage: "dataset_quoted",
    source: "user",
    choice: {
      template_id: selection.template_id,
      params: selection.params,
      driver_template_id: selection.driver_template_id,
      driver_params: selection.driver_template_id === null ? null : selection.driver_params,
      templates: closing.templates,
      quote_id: asText(quote.quote_id),
      spec_hash: typeof quote.spec_hash === "string" ? quote.spec_hash : null,
      price_breakdown: breakdown === null ? null : structuredClone(breakdown),
      charge_status: quote.charge_status ?? null,
    },
    rationale: rationaleOf(closing),
    chargedCny: null,
  });
  next = advanceStage(next, "dataset_quoted");
  const expiresAt = typeof record.expires_at === "string" ? record.expires_at : null;
  const delivery = deliveryOf(closing, datasetId, false, null, expiresAt);
  next = upsertCard(next, delivery);
  return addMessage(next, "system", "抽取已提交，进入 C04 交付包下载", delivery.id);
}

/** Closes the card on a reuse offer: no new job and no charge; the delivery card takes the delivered package. */
export function applyReuse(project: Project, closing: Closing, offer: ReuseOffer): Project {
  const { selection } = closing;
  let next = patchCard(closing.cardId, {
    status: "confirmed",
    stage: "dataset_ready",
    estCostCny: 0,
    resolvedAt: isoNow(),
    data: { dataset_id: offer.dataset_id, reused: true, summary: "复用既有数据集 · 不扣费" },
  })(project);
  next = addDecision(next, {
    cardType: "dataset_spec",
    stage: "dataset_ready",
    source: "user",
    choice: {
      template_id: selection.template_id,
      params: selection.params,
      driver_template_id: selection.driver_template_id,
      templates: closing.templates,
      dataset_id: offer.dataset_id,
      package_id: offer.package_id,
      reused: true,
    },
    rationale: `命中复用窗口，沿用 ${formatStamp(offer.finished_at)} 已交付的同规格数据集，不重新报价、不扣费`,
    chargedCny: 0,
  });
  next = advanceStage(next, "dataset_ready");
  const packageId = offer.package_id === "—" ? null : offer.package_id;
  const delivery = deliveryOf(closing, offer.dataset_id, true, packageId, offer.expires_at || null);
  next = upsertCard(next, delivery);
  return addMessage(next, "system", "复用既有交付包，进入 C04", delivery.id);
}
