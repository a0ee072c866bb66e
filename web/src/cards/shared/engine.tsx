import type { EngineJob } from "../../api/engine";
import { engineRequest, jsonPost } from "../../api/engine";
import { RequestError } from "../../api/errors";
import { getToken } from "../../api/session";
import { PLATFORM_WEB_ORIGIN, RuntimeConfig, enginePortOf, isAbsoluteHttpUrl } from "../../runtime/config";

/** Where a developer starts the engine by hand. */
export const ENGINE_DEV_START_SCRIPT = "trenq-engine/run.sh";

/**
 * The platform's web origin for a platform API base: the base without its
 * final "/api" when it is absolute, else the origin of the built-in base.
 */
export function platformWebOriginFor(platformBase: string): string {
  if (isAbsoluteHttpUrl(platformBase)) return platformBase.replace(/\/api$/, "");
  return PLATFORM_WEB_ORIGIN;
}

/**
 * Where the engine downloads dataset packages from. Unlike `PLATFORM_WEB_ORIGIN`,
 * it follows the platform base this page was handed.
 */
const PACKAGE_DOWNLOAD_BASE = platformWebOriginFor(RuntimeConfig.platformBase);

export function isEngineUnreachable(error: unknown): boolean {
  return error instanceof RequestError && error.code === "engine_unreachable";
}

const PULL_TIMEOUT_MS = 300_000;

/**
 * Asks the engine to download a dataset package from the platform with the
 * user's token, check it against its hash and import it; resolves to the job.
 */
export function requestEnginePull(projectId: string, datasetId: string, packageSha256: string): Promise<unknown> {
  const body = {
    download_url: `${PACKAGE_DOWNLOAD_BASE}/api/research/datasets/${encodeURIComponent(datasetId)}/download/content`,
    bearer_token: getToken(),
    package_sha256: packageSha256,
  };
  return engineRequest(`/projects/${encodeURIComponent(projectId)}/package`, jsonPost(body), PULL_TIMEOUT_MS);
}

/** Shown instead of an error text when the engine cannot be reached. */
export function EngineUnreachableBox({ onRetry }: { readonly onRetry: () => void }) {
  return (
    <div className="errbox" role="alert" style={{ margin: 0 }}>
      <span className="grow">
        本机分析引擎未启动（<code>127.0.0.1:{enginePortOf()}</code>）。请先启动 <code>{ENGINE_DEV_START_SCRIPT}</code>
        ，再点重试。
      </span>
      <button type="button" className="btn" onClick={onRetry}>
        重试
      </button>
    </div>
  );
}

/** The job's progress in whole percent; 0 without a job. */
export function jobPercent(job: Pick<EngineJob, "progress"> | null | undefined): number {
  const progress = job?.progress;
  if (typeof progress !== "number" || Number.isNaN(progress)) return 0;
  return Math.round(Math.min(1, Math.max(0, progress)) * 100);
}

export interface JobProgressProps {
  readonly job: EngineJob | null | undefined;
  readonly label: string;
}

export function JobProgress({ job, label }: JobProgressProps) {
  const percent = jobPercent(job);
  const note = typeof job?.note === "string" ? job.note : "";
  return (
    <>
      <div className="flex" style={{ gap: 8, marginBottom: 6 }}>
        <span className="chip">⏳ {label}</span>
        {job !== null && job !== undefined && (
          <span className="dim">
            {job.status} · {percent}%{note === "" ? "" : ` · ${note}`}
          </span>
        )}
      </div>
      <div className="bar">
        <i style={{ width: `${percent}%` }} />
      </div>
    </>
  );
}
