/**
 * What the user does with a ready package: download it (checked against its
 * hash and handed to the browser to save), import it into the engine, copy
 * its hash.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../api/errors";
import { getToken } from "../../api/session";
import type { Card, Project } from "../../projects/model";
import { asText } from "../../values";
import { copyWithCommand } from "../../widgets/clipboard";
import { saveBlob } from "../../widgets/saveFile";
import type { ToastFn } from "../../widgets/toasts";
import { EngineApi, requestEnginePull } from "../shared/engineApi";
import { useOnOpen } from "../shared/hooks";
import { useEngineJob } from "../shared/useEngineJob";
import type { ProjectUpdate } from "../types";
import {
  fallbackText,
  fetchPackage,
  importPackage,
  resumeImport,
  type HeldPackage,
  type ImportDeps,
  type PackageProgress,
} from "./package";
import {
  addDownloadDecision,
  failureOf,
  importFailure,
  markPackageImported,
  type DeliveryDescriptor,
  type DeliveryFailure,
  type ImportFailure,
} from "./rules";

export interface DownloadResult {
  readonly name: string;
  readonly size: number;
  readonly verified: boolean;
  readonly resumed: number;
}

const COPIED_MS = 2_000;

export function useDeliveryActions(
  project: Project,
  card: Card,
  update: ProjectUpdate,
  toast: ToastFn,
  descriptor: DeliveryDescriptor | null,
  setFailure: (failure: DeliveryFailure | null) => void,
) {
  const datasetId = asText(card.data.dataset_id);
  const packageId = asText(card.data.package_id);
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState<PackageProgress | null>(null);
  const [result, setResult] = useState<DownloadResult | null>(null);
  const [importing, setImporting] = useState(false);
  const engineJob = useEngineJob(card, update);
  const [importError, setImportError] = useState<ImportFailure | null>(null);
  const [copied, setCopied] = useState(false);
  const [held, setHeld] = useState<HeldPackage | null>(null);
  const downloadBusy = useRef(false);
  const importBusy = useRef(false);

  const fetchNow = useCallback(
    () => fetchPackage({ datasetId, packageId, descriptor, token: getToken(), onProgress: setProgress }),
    [datasetId, packageId, descriptor],
  );

  const download = useCallback(async () => {
    if (downloadBusy.current) return;
    downloadBusy.current = true;
    setDownloading(true);
    setFailure(null);
    try {
      const fetched = await fetchNow();
      if (fetched.verified !== false) setHeld({ blob: fetched.blob, name: fetched.name });
      saveBlob(fetched.blob, fetched.name);
      setResult({ name: fetched.name, size: fetched.size, verified: fetched.verified, resumed: fetched.resumed });
      if (descriptor !== null) {
        const record = { datasetId, descriptor, received: fetched.size, filename: fetched.name, verified: fetched.verified };
        update((p) => addDownloadDecision(p, record));
      }
      if (fetched.verified === false) toast("err", "包体 sha256 与交付描述不一致，请重新下载");
      else toast("ok", "数据包已交给浏览器保存");
    } catch (error) {
      setFailure(failureOf(error, "下载数据包"));
    } finally {
      downloadBusy.current = false;
      setDownloading(false);
    }
  }, [datasetId, descriptor, fetchNow, setFailure, toast, update]);

  // An import job the card already holds (started before the page was reloaded) is followed, not started again.
  const importNow = useCallback(async () => {
    if (descriptor === null || datasetId === "" || importBusy.current) return;
    importBusy.current = true;
    setImporting(true);
    setImportError(null);
    engineJob.show(null);
    const deps: ImportDeps = {
      pull: () => requestEnginePull(project.id, datasetId, descriptor.package_sha256),
      upload: (file) => EngineApi.importPackage(project.id, file.blob, file.name),
      // The records are shown by the kept job itself.
      poll: (jobId, _onUpdate, via) => engineJob.track(jobId, { via }),
      fetch: fetchNow,
      hold: setHeld,
      onJob: engineJob.show,
      onFallback: (error) => toast("info", fallbackText(error)),
    };
    const stored = engineJob.pending;
    try {
      const outcome =
        stored === null
          ? await importPackage(held, deps)
          : await resumeImport(stored.job_id, stored.params.via === "upload" ? "upload" : "pull", deps);
      const recorded = engineJob.finish(outcome.jobId, (p) =>
        markPackageImported(p, card.id, datasetId, descriptor, outcome.result, outcome.jobId),
      );
      if (recorded) toast("ok", "已导入本机引擎，进入 C05 导入校验");
    } catch (error) {
      setImportError(importFailure(error));
    } finally {
      importBusy.current = false;
      setImporting(false);
    }
  }, [card.id, datasetId, descriptor, fetchNow, held, project.id, toast, engineJob]);

  useOnOpen(() => {
    if (engineJob.pending !== null) void importNow();
  });

  const copyHash = useCallback(async () => {
    const hash = descriptor?.package_sha256 ?? "";
    try {
      await navigator.clipboard.writeText(hash);
    } catch (error) {
      if (!copyWithCommand(hash)) {
        toast("err", `复制失败：${errorText(error)}`);
        return;
      }
    }
    setCopied(true);
  }, [descriptor, toast]);

  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  return { downloading, progress, result, importing, job: engineJob.shown, importError, copied, held, download, importNow, copyHash };
}

export type DeliveryActions = ReturnType<typeof useDeliveryActions>;
