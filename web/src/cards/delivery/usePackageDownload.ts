/**
 * Getting the package onto this machine. In the desktop app, the app fetches
 * it into the project's directory and reports progress by events; in a
 * browser, the page fetches it (checked against its hash) and hands it to the
 * browser to save. Either way the package got is what an import sends to the
 * engine directly, and what an import whose engine pull failed falls back on.
 */
import { useCallback, useMemo, useRef, useState } from "react";
import { getToken } from "../../api/session";
import { isoNow, type Card, type Project } from "../../projects/model";
import { asText } from "../../values";
import { saveBlob } from "../../widgets/saveFile";
import type { ToastFn } from "../../widgets/toasts";
import { recordOnce } from "../shared/cardMark";
import { EngineApi } from "../shared/engineApi";
import { useOnOpen } from "../shared/hooks";
import type { ProjectUpdate } from "../types";
import {
  addDownloadDecision,
  downloadNotice,
  dropShellDownload,
  finishShellDownload,
  markShellDownload,
  shellDownloadOf,
  shellDownloadResult,
  type DownloadResult,
} from "./downloadRecord";
import { fetchPackage, pageFallback, type HeldPackage, type PackageProgress, type SendHeld } from "./package";
import { failureOf, type DeliveryDescriptor, type DeliveryFailure } from "./rules";
import { packageRef, refSize, type PackageBridge, type StoredPackage } from "./shellPackage";

export interface PackageDownloadInput {
  readonly project: Project;
  readonly card: Card;
  readonly update: ProjectUpdate;
  readonly toast: ToastFn;
  readonly descriptor: DeliveryDescriptor | null;
  readonly setFailure: (failure: DeliveryFailure | null) => void;
  /** The package id the card shows (the card's, else the job's): the app names the package's folder after it. */
  readonly packageId: string | null;
  /** The desktop app's package commands; null in a browser. */
  readonly bridge: PackageBridge | null;
}

/** A download's result, and whether the user has been told of it already (by another view). */
interface Downloaded {
  readonly done: DownloadResult;
  readonly told: boolean;
}

export function usePackageDownload({ project, card, update, toast, descriptor, setFailure, packageId, bridge }: PackageDownloadInput) {
  const datasetId = asText(card.data.dataset_id);
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState<PackageProgress | null>(null);
  const [result, setResult] = useState<DownloadResult | null>(null);
  // A package this view got: the page's copy (in a browser), or the app's stored file.
  const [heldBlob, setHeldBlob] = useState<HeldPackage | null>(null);
  const [stored, setStored] = useState<StoredPackage | null>(null);
  const [importFetching, setImportFetching] = useState(false);
  const busy = useRef(false);

  const ref = useCallback(
    () => packageRef(project.id, datasetId, packageId, descriptor, getToken()),
    [project.id, datasetId, packageId, descriptor],
  );

  /** Runs a command of the app while showing the progress it reports for this package, from `start`. */
  const listening = useCallback(
    async <T,>(app: PackageBridge, start: PackageProgress | null, work: () => Promise<T>): Promise<T> => {
      setProgress(start);
      const stop = app.onProgress(datasetId, packageId ?? "", setProgress);
      try {
        return await work();
      } finally {
        stop();
      }
    },
    [datasetId, packageId],
  );

  const fetchInPage = useCallback(
    () => fetchPackage({ datasetId, packageId: asText(card.data.package_id), descriptor, token: getToken(), onProgress: setProgress }),
    [datasetId, card.data.package_id, descriptor],
  );

  // The page's way: fetched here, held for the import unless its digest mismatched, handed to the browser.
  const downloadInPage = useCallback(async (): Promise<Downloaded> => {
    const { blob, name, size, verified, resumed } = await fetchInPage();
    if (verified) setHeldBlob({ blob, name });
    saveBlob(blob, name);
    const done: DownloadResult = { via: "page", name, size, verified, resumed, stored: null };
    if (descriptor !== null) update((p) => addDownloadDecision(p, datasetId, descriptor, done));
    return { done, told: false };
  }, [datasetId, descriptor, fetchInPage, update]);

  // The app's way, marked on the card until recorded: a page reloaded meanwhile asks again and joins it.
  const downloadInApp = useCallback(
    async (app: PackageBridge, startedAt: string, joined: boolean): Promise<Downloaded> => {
      if (!joined) update(markShellDownload(card.id, startedAt));
      let done: DownloadResult;
      try {
        const size = refSize(descriptor?.size_bytes ?? 0);
        const start = { received: 0, total: size > 0 ? size : null, resumed: 0 };
        done = shellDownloadResult(await listening(app, start, () => app.download(ref())), `${packageId || datasetId}.zip`);
      } catch (error) {
        update(dropShellDownload(card.id, startedAt));
        // A package the app still keeps would have been reused: after a failure it keeps none to send.
        setStored(null);
        throw error;
      }
      // After a mismatch the app keeps no package.
      setStored(done.stored);
      const recorded = recordOnce(
        update,
        finishShellDownload(card.id, startedAt, (p) => (descriptor === null ? p : addDownloadDecision(p, datasetId, descriptor, done))),
      );
      // Unless another view that joined the same download has recorded and told it.
      return { done, told: !recorded };
    },
    [card.id, datasetId, descriptor, listening, packageId, ref, update],
  );

  const run = useCallback(
    async (join: string | null) => {
      if (busy.current) return;
      busy.current = true;
      setDownloading(true);
      setFailure(null);
      try {
        const { done, told } = bridge === null ? await downloadInPage() : await downloadInApp(bridge, join ?? isoNow(), join !== null);
        setResult(done);
        if (!told) {
          const notice = downloadNotice(done);
          toast(notice.kind, notice.text);
        }
      } catch (error) {
        // The failure is the download's outcome now: an earlier success no longer says where the package is.
        setResult(null);
        setFailure(failureOf(error, "下载数据包"));
      } finally {
        busy.current = false;
        setDownloading(false);
      }
    },
    [bridge, downloadInApp, downloadInPage, setFailure, toast],
  );

  const download = useCallback(() => run(null), [run]);

  useOnOpen(() => {
    const marked = shellDownloadOf(card.data);
    if (bridge !== null && marked !== null && descriptor !== null) void run(marked);
  });

  // The app streams the package to the engine, fetching it first when it keeps none.
  const importInApp = useCallback(
    async (app: PackageBridge): Promise<unknown> => {
      setImportFetching(true);
      try {
        // Progress shows as the app reports it: a fetch first if it keeps no package, its check, its upload.
        const sent = await listening(app, null, () => app.importPackage(ref()));
        if (sent.stored !== null) setStored(sent.stored);
        return sent.answer;
      } finally {
        setImportFetching(false);
      }
    },
    [listening, ref],
  );

  const sendHeld = useMemo((): SendHeld | null => {
    if (bridge !== null) return stored === null ? null : () => importInApp(bridge);
    return heldBlob === null ? null : () => EngineApi.importPackage(project.id, heldBlob.blob, heldBlob.name);
  }, [bridge, stored, heldBlob, importInApp, project.id]);

  const fallback = useMemo(
    () =>
      bridge !== null
        ? () => importInApp(bridge)
        : pageFallback({
            fetch: fetchInPage,
            hold: setHeldBlob,
            upload: (held) => EngineApi.importPackage(project.id, held.blob, held.name),
          }),
    [bridge, fetchInPage, importInApp, project.id],
  );

  return { downloading, progress, result, importFetching, held: sendHeld !== null, sendHeld, fallback, download };
}
