/**
 * The delivery card's rules, without a display: the descriptor, the job
 * polling schedule, the project changes when the package becomes ready or
 * is imported, closing and going back, the failure panels, and which engine
 * pull failures let the package be fetched and sent to the engine instead.
 */
import { RequestError, errorText } from "../../api/errors";
import {
  STAGES,
  addMessage,
  advanceStage,
  isLiveStatus,
  isoNow,
  patchCard,
  type Card,
  type Project,
  type Stage,
} from "../../projects/model";
import { asObject, asText, type PlainObject } from "../../values";
import { cardTitle } from "../definition";
import { announceCard, newCard } from "../shared/cardOps";
import { engineFailure, type EngineFailure } from "../shared/engineApi";
import { isFailedJobStatus } from "../shared/labels";
import { formatCount } from "../shared/text";
import { abbreviateHash, expiryText, formatBytes, type DatasetSeed } from "./jobDisplay";

// ---------------------------------------------------------------- polling

export const POLL_MS = 3_000;
export const HIDDEN_POLL_MS = 8_000;

export const pollDelay = (hidden: boolean): number => (hidden ? HIDDEN_POLL_MS : POLL_MS);

/** What a job poll's status asks for next. */
export function afterPoll(status: string, descriptorKnown: boolean): "stop" | "descriptor" | "continue" {
  if (isFailedJobStatus(status)) return "stop";
  if (status === "succeeded" || status === "delivered") return descriptorKnown ? "stop" : "descriptor";
  return "continue";
}

/** The status shown: the last poll's, else "succeeded" once a descriptor is known. */
export function shownStatus(detailStatus: string, descriptorKnown: boolean): string {
  if (detailStatus !== "") return detailStatus;
  return descriptorKnown ? "succeeded" : "";
}

// ---------------------------------------------------------------- descriptor

export interface DeliveryDescriptor {
  readonly download_url: string;
  readonly package_sha256: string;
  readonly mode: string;
  readonly size_bytes: number;
  readonly expires_at: string;
}

function descriptorFrom(record: PlainObject): DeliveryDescriptor {
  const size = record.size_bytes;
  return {
    download_url: asText(record.download_url),
    package_sha256: asText(record.package_sha256),
    mode: asText(record.mode),
    size_bytes: typeof size === "number" && Number.isFinite(size) ? size : 0,
    expires_at: asText(record.expires_at),
  };
}

/** The descriptor stored on the card, recognised only with a text URL and hash. */
export function storedDescriptor(value: unknown): DeliveryDescriptor | null {
  const record = asObject(value);
  if (record === null || typeof record.download_url !== "string" || typeof record.package_sha256 !== "string") {
    return null;
  }
  return descriptorFrom(record);
}

/** A fresh answer of the descriptor request, which the request has checked to name the package's digest. */
export const descriptorFromAnswer = (answer: unknown): DeliveryDescriptor => descriptorFrom(asObject(answer) ?? {});

// ---------------------------------------------------------------- the seed for C03

const objectOr = (value: unknown): PlainObject => asObject(value) ?? {};

/** What a new dataset card is opened with when the user goes back from this one. */
export function seedFromDeliveryCard(data: PlainObject): DatasetSeed | null {
  const selection = asObject(data.selection);
  if (selection !== null && typeof selection.template_id === "string") {
    return {
      ...(typeof selection.database_id === "string" ? { database_id: selection.database_id } : {}),
      template_id: selection.template_id,
      params: objectOr(selection.params),
      driver_template_id: typeof selection.driver_template_id === "string" ? selection.driver_template_id : null,
      driver_params: objectOr(selection.driver_params),
    };
  }
  if (typeof data.template_id === "string" && data.template_id !== "") {
    return {
      ...(typeof data.database_id === "string" ? { database_id: data.database_id } : {}),
      template_id: data.template_id,
      params: {},
      driver_template_id: null,
      driver_params: {},
    };
  }
  return null;
}

// ---------------------------------------------------------------- ready and imported

const IMPORT_CHECK_TITLE = cardTitle("import_check", "导入校验");

/** Inserts `card` just before the card `beforeId`, or at the end when that is not found. */
function insertBefore(project: Project, card: Card, beforeId: string): Project {
  const index = project.cards.findIndex((c) => c.id === beforeId);
  const cards = project.cards.slice();
  cards.splice(index < 0 ? cards.length : index, 0, card);
  return { ...project, cards };
}

function addImportCheckCard(project: Project, deliveryCardId: string, data: PlainObject): Project {
  const card = newCard({ kind: "import_check", stage: "dataset_ready", title: IMPORT_CHECK_TITLE, data });
  return announceCard(insertBefore(project, card, deliveryCardId), card);
}

/**
 * The package became ready: keep the descriptor and the job's last detail
 * (so that the card drawn anew, which polls no more, still shows the
 * delivery status and the package), move to `dataset_ready`, and create C05 once.
 */
export function markPackageReady(
  project: Project,
  cardId: string,
  datasetId: string,
  descriptor: DeliveryDescriptor,
  jobDetail: unknown = null,
): Project {
  const kept = jobDetail === null ? {} : { job_detail: jobDetail };
  let next = patchCard(cardId, { data: { download: { ...descriptor }, ...kept } })(project);
  next = advanceStage(next, "dataset_ready");
  if (!next.cards.some((card) => card.kind === "import_check")) {
    next = addImportCheckCard(next, cardId, {
      dataset_id: datasetId,
      platform_dataset_id: datasetId,
      package_sha256: descriptor.package_sha256,
      size_bytes: descriptor.size_bytes,
    });
  }
  const line = `${formatBytes(descriptor.size_bytes)} · 校验码 ${abbreviateHash(descriptor.package_sha256)} · ${expiryText(descriptor.expires_at)}`;
  return addMessage(next, "system", `交付包已就绪：${line}`);
}

/** Rows and columns of an import result's profile. */
function importShape(result: unknown): { n_rows: unknown; n_cols: unknown } {
  const profile = asObject(asObject(result)?.profile_summary) ?? {};
  return { n_rows: profile.n_rows, n_cols: profile.n_cols };
}

const countOf = (value: unknown) => formatCount(typeof value === "number" ? value : null);

/** "{n_rows} 行 × {n_cols} 列" of an import result. */
function shapeText(result: unknown): string {
  const { n_rows, n_cols } = importShape(result);
  return `${countOf(n_rows)} 行 × ${countOf(n_cols)} 列`;
}

/** The engine's dataset id of an import result ("" when it has none). */
const importedDatasetId = (result: unknown): string => asText(asObject(result)?.dataset_id);

/** The engine imported the package: fill C05 with the result (creating it if needed) and confirm C04. */
export function markPackageImported(
  project: Project,
  cardId: string,
  platformDatasetId: string,
  descriptor: DeliveryDescriptor | null,
  result: unknown,
  jobId: string,
): Project {
  const engineDatasetId = importedDatasetId(result);
  const data = {
    platform_dataset_id: platformDatasetId,
    dataset_id: engineDatasetId,
    import_result: result,
    import_job_id: jobId,
    package_sha256: descriptor?.package_sha256 ?? "",
    size_bytes: descriptor?.size_bytes ?? 0,
    summary: `已导入 · ${shapeText(result)}`,
  };
  let next = advanceStage(project, "dataset_ready");
  const live = next.cards.find((card) => card.kind === "import_check" && isLiveStatus(card.status));
  if (live === undefined) {
    next = addImportCheckCard(next, cardId, data);
  } else {
    next = patchCard(live.id, { status: "awaiting_user", data })(next);
    next = announceCard(next, live);
  }
  next = patchCard(cardId, {
    status: "confirmed",
    resolvedAt: isoNow(),
    data: { summary: "交付包已导入本机引擎", local_dataset_id: engineDatasetId },
  })(next);
  return addMessage(
    next,
    "system",
    `交付包已导入本机引擎：dataset ${engineDatasetId} · ${shapeText(result)}；进入 C05 导入校验。`,
  );
}

// ---------------------------------------------------------------- closing and going back

const statusWithCode = (status: string, errorCode: string) => `${status}${errorCode === "" ? "" : ` · ${errorCode}`}`;

/** "稍后" or "关闭本卡": C04 is superseded; without a package the chat says what that means. */
export function closeDelivery(
  project: Project,
  cardId: string,
  datasetId: string,
  descriptorKnown: boolean,
  status: string,
  errorCode: string,
): Project {
  const next = patchCard(cardId, { status: "superseded", resolvedAt: isoNow() })(project);
  if (descriptorKnown) return next;
  const text = isFailedJobStatus(status)
    ? `C04 已关闭：取数作业 ${datasetId} 已终止（${statusWithCode(status, errorCode)}），不会有交付包；要继续取数请回 C03 重新报价。`
    : `C04 已「稍后」关闭：取数作业 ${datasetId} 仍在平台侧继续，但本卡不会自动回来；要继续取包请回 C03 用同一取数规格重新报价（命中复用窗口时不重复计费）。`;
  return addMessage(next, "system", text);
}

const ROUTED_INDEX = STAGES.indexOf("routed");
const isAfterRouted = (stage: Stage) => STAGES.indexOf(stage) > ROUTED_INDEX;

/** Going back to C03: C04 is superseded and the project falls back to `routed` if it was beyond. */
export function backToDatasetSpec(
  project: Project,
  cardId: string,
  datasetId: string,
  status: string,
  errorCode: string,
  seed: DatasetSeed | null,
): Project {
  const next = patchCard(cardId, { status: "superseded", resolvedAt: isoNow() })(project);
  const stage: Stage = isAfterRouted(next.stage) ? "routed" : next.stage;
  const driverId = seed?.driver_template_id ?? null;
  const driver = driverId === null ? "" : ` + 驱动 ${driverId}`;
  const tail = seed === null ? "重新报价。" : `，按同一选择（${seed.template_id}${driver}）重开 C03 调整参数。`;
  const head = `取数作业 ${datasetId} 已终止（${statusWithCode(status, errorCode)}）：C04 作废，回到「已选库」`;
  return addMessage({ ...next, stage }, "system", head + tail);
}

/** The platform's codes for a package it no longer has: retrying can never bring it back. */
export type PackageGoneCode = "artifact_expired" | "dataset_not_found";

/** The code of an error that says the platform no longer has the package, else null. */
export function packageGoneCode(error: unknown): PackageGoneCode | null {
  if (!(error instanceof RequestError)) return null;
  return error.code === "artifact_expired" || error.code === "dataset_not_found" ? error.code : null;
}

/** A failed import, with the platform's code when it no longer has the package. */
export interface ImportFailure extends EngineFailure {
  readonly gone: PackageGoneCode | null;
}

export const importFailure = (error: unknown): ImportFailure => ({ ...engineFailure(error), gone: packageGoneCode(error) });

const GONE_LEADS: Readonly<Record<PackageGoneCode, string>> = {
  artifact_expired: "交付包已过期",
  dataset_not_found: "平台上已没有这个交付包",
};

/**
 * The package expired (or the platform no longer has it): every live card
 * after `routed` is swept and the project goes back to `routed`.
 */
export function requoteAfterExpiry(project: Project, code: PackageGoneCode = "artifact_expired"): Project {
  const now = isoNow();
  const cards = project.cards.map((card) =>
    isAfterRouted(card.stage) && isLiveStatus(card.status)
      ? { ...card, status: "superseded" as const, resolvedAt: now }
      : card,
  );
  return addMessage(
    { ...project, cards, stage: "routed" },
    "system",
    `${GONE_LEADS[code]}：已回到「已选库」，dataset_quoted 之后的卡片全部作废，请重新走 C03 取数规格与报价。`,
  );
}

// ---------------------------------------------------------------- failures

export type FailureWhat = "取交付描述" | "下载数据包";

export interface DeliveryFailure {
  readonly status: number;
  readonly code: string;
  readonly message: string;
  readonly what: FailureWhat;
}

export function failureOf(error: unknown, what: FailureWhat): DeliveryFailure {
  if (error instanceof RequestError) {
    return { status: error.status, code: error.code, message: errorText(error), what };
  }
  return { status: 0, code: "network_error", message: errorText(error), what };
}

export type FailurePanel = "pending" | "charge" | "expired" | "other";

/** Which panel a failure shows, by code or status, in this order. */
export function failurePanel(failure: Pick<DeliveryFailure, "status" | "code">): FailurePanel {
  if (failure.code === "artifact_delivery_pending" || failure.status === 409) return "pending";
  if (failure.code === "dataset_charge_pending" || failure.status === 402) return "charge";
  if (failure.code === "artifact_expired" || failure.status === 410) return "expired";
  return "other";
}

/** A descriptor request that failed keeps polling only while the package is still on its way. */
export const keepPollingAfter = (failure: DeliveryFailure): boolean => failurePanel(failure) === "pending";

const PULL_FAILURE_CODES = new Set(["download_failed", "package_sha256_mismatch", "bad_download_url"]);
const PULL_FAILURE_WORDS = ["incompleteread", "下载", "timed out", "connection", "remotedisconnected", "eof"];

/** An engine pull that failed for a download reason, after which the page fetches and uploads the package. */
export function isPullFailure(error: unknown): boolean {
  if (!(error instanceof RequestError)) return false;
  if (PULL_FAILURE_CODES.has(error.code)) return true;
  const message = error.message.toLowerCase();
  return PULL_FAILURE_WORDS.some((word) => message.includes(word));
}
