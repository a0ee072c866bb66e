/**
 * What the user does with a ready package: download it (in the desktop app
 * into the project's directory, in a browser through the page to the
 * browser's downloads), copy it to another folder (desktop app), import it
 * into the engine, copy its hash.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../api/errors";
import type { Card, Project } from "../../projects/model";
import { asText } from "../../values";
import { copyWithCommand } from "../../widgets/clipboard";
import type { ToastFn } from "../../widgets/toasts";
import { requestEnginePull } from "../shared/engineApi";
import { useOnOpen } from "../shared/hooks";
import { useEngineJob } from "../shared/useEngineJob";
import type { ProjectUpdate } from "../types";
import { fallbackText, importPackage, resumeImport, type ImportDeps, type PackageProgress } from "./package";
import { importFailure, markPackageImported, type DeliveryDescriptor, type DeliveryFailure, type ImportFailure } from "./rules";
import { packageBridge, packageRef } from "./shellPackage";
import { usePackageDownload } from "./usePackageDownload";

const COPIED_MS = 2_000;

export function useDeliveryActions(
  project: Project,
  card: Card,
  update: ProjectUpdate,
  toast: ToastFn,
  descriptor: DeliveryDescriptor | null,
  setFailure: (failure: DeliveryFailure | null) => void,
  packageId: string | null,
) {
  const datasetId = asText(card.data.dataset_id);
  // The desktop app's package commands, when the page runs in it.
  const bridge = useMemo(() => packageBridge(), []);
  const got = usePackageDownload({ project, card, update, toast, descriptor, setFailure, packageId, bridge });
  const [importing, setImporting] = useState(false);
  const engineJob = useEngineJob(card, update);
  const [importError, setImportError] = useState<ImportFailure | null>(null);
  const [copied, setCopied] = useState(false);
  const [copying, setCopying] = useState(false);
  const [copiedTo, setCopiedTo] = useState<string | null>(null);
  // The check of the stored package before its copy, while it runs.
  const [copyCheck, setCopyCheck] = useState<PackageProgress | null>(null);
  const importBusy = useRef(false);

  // An import job the card already holds (started before the page was reloaded) is followed, not started again.
  const importNow = useCallback(async () => {
    if (descriptor === null || datasetId === "" || importBusy.current) return;
    importBusy.current = true;
    setImporting(true);
    setImportError(null);
    engineJob.show(null);
    const deps: ImportDeps = {
      pull: () => requestEnginePull(project.id, datasetId, descriptor.package_sha256),
      fallback: got.fallback,
      // The records are shown by the kept job itself.
      poll: (jobId, _onUpdate, via) => engineJob.track(jobId, { via }),
      onJob: engineJob.show,
      onFallback: (error) => toast("info", fallbackText(error, bridge === null ? "页面" : "桌面版")),
    };
    const stored = engineJob.pending;
    try {
      const outcome =
        stored === null
          ? await importPackage(got.sendHeld, deps)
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
  }, [bridge, card.id, datasetId, descriptor, got.fallback, got.sendHeld, project.id, toast, engineJob]);

  useOnOpen(() => {
    if (engineJob.pending !== null) void importNow();
  });

  // The desktop app copies its stored package to a folder the user picks; cancelling changes nothing.
  const copyToFolder = useCallback(async () => {
    if (bridge === null || descriptor === null) return;
    setCopying(true);
    // Shown until the check is through: the folder chooser comes after it.
    const stop = bridge.onProgress(datasetId, packageId ?? "", (progress) =>
      setCopyCheck(progress.phase === "check" && progress.received < (progress.total ?? Infinity) ? progress : null),
    );
    try {
      const path = await bridge.copy(packageRef(project.id, datasetId, packageId, descriptor, null));
      if (path !== null) {
        setCopiedTo(path);
        toast("ok", `副本已写到 ${path}`);
      }
    } catch (error) {
      toast("err", `另存副本失败：${errorText(error)}`);
    } finally {
      stop();
      setCopyCheck(null);
      setCopying(false);
    }
  }, [bridge, datasetId, descriptor, packageId, project.id, toast]);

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

  return {
    inApp: bridge !== null,
    downloading: got.downloading,
    progress: got.progress,
    result: got.result,
    importFetching: got.importFetching,
    held: got.held,
    download: got.download,
    importing,
    job: engineJob.shown,
    importError,
    importNow,
    copied,
    copyHash,
    copying,
    copiedTo,
    copyCheck,
    copyToFolder,
  };
}

export type DeliveryActions = ReturnType<typeof useDeliveryActions>;
