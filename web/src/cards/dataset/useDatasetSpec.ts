import { useEffect, useRef, useState } from "react";
import { errorText, RequestError } from "../../api/errors";
import { makeIdempotencyKey, type Balance } from "../../api/platform";
import { ResearchApi } from "../../api/research";
import { patchCard, type Card } from "../../projects/model";
import { useTwoClickConfirm } from "../../widgets/useTwoClickConfirm";
import type { ToastFn } from "../../widgets/toasts";
import { asObject, asText } from "../../values";
import type { ProjectUpdate } from "../types";
import { applyReuse, applySubmit, cancelPatch, CLEARED_QUOTE, quotedPatch, type Closing } from "./actions";
import { readStorageStatus, type DriverHint } from "./catalogue";
import { loadDatasetTemplates, refreshStorage } from "./flow";
import { driverHintFrom, type ErrorContext, type PanelAction } from "./refusals";
import { canQuote, canSubmit, quoteCheck, type Busy } from "./gates";
import {
  datasetIdOfAnswer,
  quoteBody,
  readSpecData,
  requestedTemplates,
  savedSelection,
  submitBody,
  templatesOfSelection,
  type Selection,
} from "./model";
import { reuseOffer } from "./quote";
import { useSpecForms } from "./useSpecForms";
import { useResumeLoading } from "../shared/runningHere";

export interface SpecInputs {
  readonly card: Card;
  readonly update: ProjectUpdate;
  readonly toast: ToastFn;
  readonly refreshBalance: () => void;
  readonly balance: Balance | null;
}

/** The last refusal and the action it refused, so that a retry repeats that action. */
export interface Refusal {
  readonly error: RequestError;
  readonly action: "quote" | "submit";
}

const NO_QUOTE_ID = "本次报价没有 quote_id，无法提交，请重新报价。";
const QUOTE_OUTDATED = "报价期间规格已改动，这次报价未采用，请按新规格重新报价";
const NO_DATASET_ID =
  "抽取已受理，但响应没有带 dataset_id，请稍后在数据集列表中查看；重复提交会按同一 idempotency_key 幂等处理。";

/** The dataset request card's view state and actions. */
export function useDatasetSpec({ card, update, toast, refreshBalance, balance }: SpecInputs) {
  const data = readSpecData(card);
  const [chosenId, setChosenId] = useState(data.templateId);
  const [busy, setBusy] = useState<Busy>(null);
  const busyRef = useRef<Busy>(null);
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  const [plainError, setPlainError] = useState<string | null>(null);
  const [declared, setDeclared] = useState(false);
  const [hint, setHint] = useState<DriverHint | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [arm, armedKey] = useTwoClickConfirm();

  const clearErrors = () => {
    setRefusal(null);
    setPlainError(null);
  };
  // Edits so far, so that a quote asked for before an edit is not kept for the request as edited.
  const edits = useRef(0);
  // Any edit leaves what was quoted: the quote and its submit key go.
  const clearQuote = () => {
    edits.current += 1;
    clearErrors();
    setDeclared(false);
    if (data.quote !== null) update(patchCard(card.id, CLEARED_QUOTE));
  };
  const forms = useSpecForms(data, chosenId, hint, clearQuote);
  const { effective, effectiveId, driver } = forms;
  const lastErrorCode = refusal?.error.code ?? null;
  const quoteOpen = canQuote({
    effective,
    driver,
    busy,
    storage: data.storage,
    templateError: forms.template.check.error,
    driverError: forms.driverForm.check.error,
    lastErrorCode,
  });
  const submitOpen = canSubmit({ quote: data.quote, busy, now, lastErrorCode, declared, balance });

  const expiring = data.quote !== null && typeof data.quote.expires_at === "string";
  useEffect(() => {
    if (!expiring) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [expiring]);

  const run = async (kind: "quote" | "submit", action: () => Promise<void>) => {
    if (busyRef.current !== null) return;
    busyRef.current = kind;
    clearErrors();
    setBusy(kind);
    try {
      await action();
    } catch (error) {
      if (error instanceof RequestError) setRefusal({ error, action: kind });
      else setPlainError(errorText(error));
      toast("err", `${kind === "quote" ? "报价失败" : "提交失败"}：${errorText(error)}`);
      return error;
    } finally {
      busyRef.current = null;
      setBusy(null);
    }
    return null;
  };

  const quote = async () => {
    const blocked = quoteCheck(effective, driver, forms.template.check.error, forms.driverForm.check.error);
    if (blocked !== null) return toast("err", blocked);
    const selection = forms.selection;
    const templates = templatesOfSelection(selection);
    const asked = edits.current;
    const failed = await run("quote", async () => {
      const answer = await ResearchApi.quote(quoteBody(data.databaseId, templates, makeIdempotencyKey("quote")));
      if (edits.current !== asked) return toast("info", QUOTE_OUTDATED);
      const submitKey = makeIdempotencyKey("submit");
      update((project) => {
        const stored = readStorageStatus(project.cards.find((c) => c.id === card.id)?.data.storage);
        return patchCard(card.id, quotedPatch(asObject(answer) ?? {}, stored, selection, templates, submitKey))(project);
      });
      setNow(Date.now());
      setDeclared(false);
    });
    const learned = driverHintFrom(failed, effectiveId);
    if (learned !== null) setHint(learned);
  };

  const closing = (selection: Selection): Closing => ({
    cardId: card.id,
    databaseId: data.databaseId,
    template: effective,
    selection,
    templates: requestedTemplates(data.templatesRequested) ?? templatesOfSelection(selection),
    quote: data.quote ?? {},
  });

  const submit = async () => {
    if (effective === null || data.quote === null) return;
    const quoteId = asText(data.quote.quote_id);
    if (quoteId === "") return setPlainError(NO_QUOTE_ID);
    // The key stays with the quote, so a repeated or retried submit can never make a second dataset.
    const key = data.submitKey ?? makeIdempotencyKey("submit");
    if (data.submitKey === null) update(patchCard(card.id, { data: { submit_key: key } }));
    const close = closing(savedSelection(data, forms.selection));
    await run("submit", async () => {
      const answer = await ResearchApi.submit(submitBody(data.databaseId, close.templates, quoteId, key));
      const datasetId = datasetIdOfAnswer(answer);
      if (datasetId === null) return setPlainError(NO_DATASET_ID);
      update((project) => applySubmit(project, close, answer, datasetId));
      toast("ok", "抽取作业已提交");
      refreshBalance();
    });
  };

  const reuse = () => {
    const offer = reuseOffer(data.quote);
    if (offer === null) return;
    const templateId = data.templateId !== "" ? data.templateId : effectiveId;
    const close = closing(savedSelection(data, { ...forms.selection, template_id: templateId }));
    update((project) => applyReuse(project, close, offer));
    toast("ok", "已复用既有数据集");
  };

  // A re-quote keeps the stored quote and its submit key until the new quote has arrived.
  const requote = () => void quote();
  const reload = () => void loadDatasetTemplates(card.id, data.databaseId, update, toast);
  useResumeLoading(card.id, card.status === "generating", reload);
  // A paid submit, retried or not, needs its gates and the second click.
  const confirmSubmit = () => {
    if (submitOpen && arm("submit")) void submit();
  };
  const retry = () => (refusal?.action === "submit" ? confirmSubmit() : requote());
  const errorContext: ErrorContext = {
    effectiveId,
    driver,
    templates: data.templates,
    storage: data.storage,
    entitlementStatus: data.entitlementStatus,
    requiresAuthorization: data.requiresAuthorization,
  };
  const panelActions: Readonly<Record<PanelAction, () => void>> = {
    requote,
    reload,
    retry,
    "refresh-storage": () => void refreshStorage(card.id, update, toast),
  };

  return {
    cardId: card.id,
    data,
    forms,
    errorContext,
    panelActions,
    busy,
    quoteOpen,
    submitOpen,
    refusal,
    plainError,
    declared,
    now,
    armedKey,
    setDeclared,
    choose: (id: string) => {
      setChosenId(id);
      clearQuote();
    },
    quote: () => void quote(),
    requote,
    /** Leaves the offered request, so it can be changed and quoted anew. */
    editSpec: clearQuote,
    submit: confirmSubmit,
    retry,
    reuse,
    cancel: () => update(patchCard(card.id, cancelPatch())),
    reload,
    refreshStorage: panelActions["refresh-storage"],
  };
}

export type DatasetSpecView = ReturnType<typeof useDatasetSpec>;
