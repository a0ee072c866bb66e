import { useRef, useState } from "react";
import { asText } from "../../values";
import { CardFooter } from "../../widgets/CardFooter";
import { CardFrame } from "../../widgets/CardFrame";
import { KeyValue } from "../../widgets/KeyValue";
import { createBillingCard } from "../constructors";
import { applyChange } from "../shared/cardOps";
import { complianceTier } from "../shared/compliance";
import { ImportFailureBox } from "../delivery/ImportFailureBox";
import { importFailure, type ImportFailure } from "../delivery/rules";
import { JobProgress } from "../shared/EngineWidgets";
import { requestEnginePull } from "../shared/engineApi";
import { useAnnounceCard, useOnOpen } from "../shared/hooks";
import { useEngineJob } from "../shared/useEngineJob";
import type { CardProps } from "../types";
import { ImportedView } from "./ImportedView";
import {
  acceptImport,
  applyImport,
  checkCounts,
  contextAfterImport,
  isControlledData,
  platformDatasetIdOf,
  readImportResult,
} from "./model";

/** C05: the engine imports the package and the user accepts what its checks report. */
export function ImportCheckCard({ project, card, update, toast }: CardProps) {
  useAnnounceCard(card.id, card.title, update);
  const [ticked, setTicked] = useState(false);
  const [importing, setImporting] = useState(false);
  const job = useEngineJob(card, update);
  const [failure, setFailure] = useState<ImportFailure | null>(null);
  const busy = useRef(false);
  const platformId = platformDatasetIdOf(card.data);
  const sha = asText(card.data.package_sha256);
  const result = readImportResult(card.data.import_result);
  const controlled = result !== null && isControlledData(result, complianceTier(project));
  const failed = result === null ? 0 : checkCounts(result.checks).fail;

  // An import the card already holds (started before the page was reloaded) is followed, not started again.
  const runImport = async () => {
    if ((platformId === "" && job.pending === null) || busy.current) return;
    busy.current = true;
    setImporting(true);
    setFailure(null);
    job.show(null);
    try {
      const done = await job.run({
        start: () => requestEnginePull(project.id, platformId, sha),
        params: { platform_dataset_id: platformId },
        read: (result) => result,
      });
      const importedFrom = asText(done.params.platform_dataset_id, platformId);
      if (!job.finish(done.jobId, (p) => applyImport(p, card.id, importedFrom, done.value, done.jobId))) return;
      toast("ok", "交付包已导入本机引擎");
    } catch (caught) {
      setFailure(importFailure(caught));
    } finally {
      busy.current = false;
      setImporting(false);
    }
  };

  useOnOpen(() => {
    if (job.pending !== null) void runImport();
  });

  const accept = () => {
    if (result === null || !ticked || failed > 0) return;
    if (!applyChange(update, (p) => acceptImport(p, card, result, controlled))) return;
    toast("ok", "导入校验已接受");
    createBillingCard(update, toast, contextAfterImport(result));
  };

  const footer =
    result === null ? (
      <CardFooter aside="阻塞卡 · 引擎自行拉包（JSON 模式）">
        <button type="button" className="btn pri" disabled={importing || platformId === ""} onClick={() => void runImport()}>
          {importing ? "导入中…" : "导入到本机引擎"}
        </button>
      </CardFooter>
    ) : (
      <CardFooter
        aside={failed > 0 ? <span className="note bad">有 {failed} 项校验失败，不能接受</span> : undefined}
        consent={{
          checked: ticked,
          onChange: setTicked,
          label: (
            <>
              我已阅读上游转换与披露（<code>disclosures_acknowledged=true</code>）；接受后进入付费确认，重导入会产生新的 raw 版本。
            </>
          ),
        }}
      >
        <button type="button" className="btn pri" disabled={!ticked || failed > 0} onClick={accept}>
          接受并继续
        </button>
        <button type="button" className="btn" disabled={importing} onClick={() => void runImport()}>
          重新导入
        </button>
      </CardFooter>
    );

  return (
    <CardFrame stage={card.stage} status={card.status} title={card.title} badge={<span className="tagm">阻塞</span>} footer={footer}>
      <KeyValue label="platform dataset_id" value={platformId === "" ? "—" : <span className="mono">{platformId}</span>} />
      {sha !== "" && <KeyValue label="package_sha256" value={<span className="mono">{`${sha.slice(0, 10)}…${sha.slice(-8)}`}</span>} />}
      {failure !== null && (
        <ImportFailureBox
          failure={failure}
          lead="导入失败："
          onRetry={() => void runImport()}
          update={update}
          toast={toast}
          testId="import-requote"
        />
      )}
      {importing && <JobProgress job={job.shown} label="引擎正在拉包并导入（校验 sha256 → 解压 → parquet → 剖析）" />}
      {result === null && !importing && failure === null && (
        <div className="flash">
          交付包尚未导入本机引擎。C04 卡点「导入到本机引擎」会直接上传已取到的包体；这里也可以让引擎自己去后端拉包（带 Bearer，经校验后落{" "}
          <code>datasets/&lt;id&gt;/dataset.parquet</code>）。
        </div>
      )}
      {result !== null && <ImportedView result={result} controlled={controlled} />}
    </CardFrame>
  );
}
