/**
 * The cards of the analysis chain that another card opens. Each card is
 * built here, apart from the card that opens it, so either can come first.
 */

import { CARD_CODES, type Card, type CardData } from "../projects/model";
import type { ToastFn } from "../widgets/toasts";
import { insertAnnounced, newCard, type NewCardSpec } from "./shared/cardOps";
import { copyContext, type CardContext } from "./shared/context";
import type { ProjectUpdate } from "./types";

/** The context's card fields, first in every new card's data. */
function contextData(context: CardContext, rest: CardData): CardData {
  return { ...copyContext(context), ...rest };
}

/** Inserts the card (superseding a live one of its kind) and names it in the chat, in one update. */
function openCard(update: ProjectUpdate, toast: ToastFn, spec: NewCardSpec, notice: string): Card {
  const card = newCard(spec);
  update((project) => insertAnnounced(project, card));
  toast("info", notice);
  return card;
}

/** C13, opened by the import check: asks whether the analysis from step 3 on uses paid AI. */
export function createBillingCard(update: ProjectUpdate, toast: ToastFn, context: CardContext): Card {
  return openCard(
    update,
    toast,
    {
      kind: "billing",
      stage: "imported",
      title: `${CARD_CODES.billing} 付费确认`,
      blocking: false,
      allowChat: true,
      data: contextData(context, { mode: "paywall", summary: "第 3 步起 AI 分析 · 待确认" }),
    },
    "请先确认是否进入付费分析",
  );
}

/** C06, opened by the paid-analysis confirmation; the engine's detector starts at once. */
export function createCleaningPlanCard(update: ProjectUpdate, toast: ToastFn, context: CardContext): Card {
  const title = `${CARD_CODES.cleaning_plan} 清洗方案`;
  return openCard(
    update,
    toast,
    {
      kind: "cleaning_plan",
      stage: "imported",
      title,
      status: "generating",
      data: contextData(context, {
        summary: context.ai_mode === "paid" ? "检测中 · AI 提案可用" : "检测中 · 规则方案（免费）",
      }),
    },
    `${title}：本机检测器运行中`,
  );
}

/** C07, opened by the cleaning plan. */
export function createImputationCard(update: ProjectUpdate, toast: ToastFn, context: CardContext): Card {
  const title = `${CARD_CODES.imputation_choice} 插补选择`;
  return openCard(
    update,
    toast,
    {
      kind: "imputation_choice",
      stage: "cleaned",
      title,
      status: "generating",
      data: contextData(context, { summary: "读取缺失概览与方法目录…" }),
    },
    `${title}：读取缺失概览`,
  );
}

/** C08, opened by the imputation card, which passes its figures in `extra`; the summary always comes last. */
export function createDescribeCard(
  update: ProjectUpdate,
  toast: ToastFn,
  context: CardContext,
  extra: CardData = {},
): Card {
  return openCard(
    update,
    toast,
    {
      kind: "describe",
      stage: "imputed",
      title: `${CARD_CODES.describe} 描述统计全景`,
      status: "generating",
      blocking: false,
      allowChat: true,
      data: contextData(context, { ...extra, summary: "本机 describe 运行中…" }),
    },
    `${CARD_CODES.describe} 描述统计：本机计算中`,
  );
}

export type RunMode = "propose" | "extend";

/** What a new method selection carries over from earlier ones (see `methodSeedFromProject`). */
export interface MethodSelectSeed {
  readonly roles: unknown;
  readonly split: unknown;
  readonly already_run: readonly unknown[];
  readonly selected?: unknown;
}

/** C09 as opened by the run progress card (all runs failed) or the results card (further methods). */
export function newMethodSelectCard(
  context: CardContext,
  mode: RunMode,
  extendsCardId: string | null,
  seed?: MethodSelectSeed,
): Card {
  const extend = mode === "extend";
  const title = `${CARD_CODES.method_select} 分析方法选择`;
  const seeded =
    seed === undefined
      ? {}
      : {
          roles: seed.roles,
          split: seed.split,
          already_run: [...seed.already_run],
          ...(seed.selected === undefined || seed.selected === null ? {} : { selected: seed.selected }),
        };
  return newCard({
    kind: "method_select",
    stage: extend ? "analyzed" : "described",
    title: extend ? `${title} · 补跑` : title,
    status: "generating",
    data: contextData(context, {
      mode,
      extends_card_id: extendsCardId,
      ...seeded,
      summary: extend ? "补跑其他方法 · 载入候选中" : "载入候选方法中",
    }),
  });
}

/** C10, built by the method selection card, which inserts it itself. */
export function newRunProgressCard(
  context: CardContext,
  runIds: readonly string[],
  parentCardId: string,
  seed: number,
  mode: RunMode,
  extendsCardId: string | null,
): Card {
  const title = `${CARD_CODES.run_progress} 运行进度`;
  return newCard({
    kind: "run_progress",
    stage: "methods_confirmed",
    title: mode === "extend" ? `${title} · 补跑` : title,
    blocking: false,
    allowChat: true,
    data: contextData(context, {
      run_ids: [...runIds],
      parent_card_id: parentCardId,
      seed,
      mode,
      extends_card_id: extendsCardId,
      finalized: false,
      summary: `${runIds.length} 个运行进行中`,
    }),
  });
}

/** C11, built by the run progress card and the report card. */
export function newResultsCard(
  context: CardContext,
  runIds: readonly string[],
  succeededIds: readonly string[],
  parentCardId: string,
): Card {
  return newCard({
    kind: "results",
    stage: "analyzed",
    title: `${CARD_CODES.results} 结果图表`,
    blocking: false,
    allowChat: true,
    data: contextData(context, {
      run_ids: [...runIds],
      succeeded_ids: [...succeededIds],
      parent_card_id: parentCardId,
      summary: `${succeededIds.length} 个成功运行待查看`,
    }),
  });
}

/** The AI's reading of one run, kept for the report. */
export interface RunInterpretation {
  readonly text: string;
  /** The answer's request id, else its usage id; null when it named neither. */
  readonly agent_call_id: string | null;
  readonly model: string;
}

export interface ReportSeed {
  readonly runIds: readonly string[];
  readonly includedFigures: readonly string[];
  readonly includedTables: readonly string[];
  readonly theme: string;
  readonly interpretations: Readonly<Record<string, RunInterpretation>>;
  readonly parentCardId: string;
  readonly projectName: string;
}

/** C12, built by the results card. */
export function newReportCard(context: CardContext, seed: ReportSeed): Card {
  return newCard({
    kind: "report_gen",
    stage: "analyzed",
    title: `${CARD_CODES.report_gen} 报告生成`,
    blocking: false,
    allowChat: true,
    data: contextData(context, {
      run_ids: [...seed.runIds],
      included_figures: [...seed.includedFigures],
      included_tables: [...seed.includedTables],
      theme: seed.theme,
      interpretations: { ...seed.interpretations },
      parent_card_id: seed.parentCardId,
      title: seed.projectName,
      summary: `待生成 · ${seed.includedFigures.length} 图 ${seed.includedTables.length} 表`,
    }),
  });
}
