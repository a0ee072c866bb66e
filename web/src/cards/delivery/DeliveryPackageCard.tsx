import { CardFooter } from "../../widgets/CardFooter";
import { CardFrame } from "../../widgets/CardFrame";
import { asText } from "../../values";
import { openDatasetSpecCard } from "../dataset/flow";
import { complianceTier } from "../shared/compliance";
import { JobProgress } from "../shared/EngineWidgets";
import { useAnnounceCard } from "../shared/hooks";
import type { CardProps } from "../types";
import { DeliveryFailureBox } from "./DeliveryFailureBox";
import { ImportFailureBox } from "./ImportFailureBox";
import { JobStatus } from "./JobStatus";
import { endedWithoutPackage, limitReportOf, packageIdOf, readJobDetail, type DatasetSeed } from "./jobDisplay";
import { ReadyPanel } from "./ReadyPanel";
import { backToDatasetSpec, closeDelivery, seedFromDeliveryCard, shownStatus } from "./rules";
import { useDeliveryActions } from "./useDeliveryActions";
import { useDeliveryJob } from "./useDeliveryJob";

/** C04: follows the extraction job until the package is delivered, then downloads or imports it. */
export function DeliveryPackageCard({ project, card, update, toast, refreshBalance }: CardProps) {
  useAnnounceCard(card.id, card.title, update);
  const datasetId = asText(card.data.dataset_id);
  const job = useDeliveryJob(card, update, toast, refreshBalance);
  const packageId = packageIdOf(card.data.package_id, job.detail);
  const actions = useDeliveryActions(project, card, update, toast, job.descriptor, job.setFailure, packageId);
  const seed = seedFromDeliveryCard(card.data);
  const detail = readJobDetail(job.detail);
  const status = shownStatus(detail.status, job.descriptor !== null);
  const ended = endedWithoutPackage(job.descriptor !== null, status);

  const close = () =>
    update((p) => closeDelivery(p, card.id, datasetId, job.descriptor !== null, detail.status, detail.errorCode));
  const back = (backSeed: DatasetSeed | null) => {
    job.stopPolling();
    update((p) => backToDatasetSpec(p, card.id, datasetId, detail.status, detail.errorCode, backSeed));
    void openDatasetSpecCard(project, update, toast, backSeed);
  };
  const retry = () => {
    if (job.failure?.what === "下载数据包") return void actions.download();
    job.setFailure(null);
    job.retryPoll();
    void job.requestDescriptor();
  };

  const ready = job.descriptor !== null;
  const footer = ended ? (
    <CardFooter>
      {limitReportOf(job.detail) !== null && seed !== null ? (
        <button type="button" className="btn" onClick={() => back(seed)}>
          回 C03 调整参数
        </button>
      ) : (
        <button type="button" className="btn" onClick={() => back(null)}>
          回 C03 重新报价
        </button>
      )}
      <button type="button" className="btn" onClick={close}>
        关闭本卡
      </button>
    </CardFooter>
  ) : (
    <CardFooter>
      <button type="button" className="btn" disabled={!ready || actions.downloading} onClick={() => void actions.download()}>
        {actions.downloading ? "下载中…" : actions.result === null ? "下载数据包" : "重新下载"}
      </button>
      <button
        type="button"
        className="btn pri"
        disabled={!ready || actions.downloading || actions.importing}
        title={actions.held ? "直接上传已取到的包体" : "引擎自行去后端拉包（JSON 模式）"}
        onClick={() => void actions.importNow()}
      >
        {actions.importing ? "导入中…" : "导入到本机引擎"}
      </button>
      <button type="button" className="btn" onClick={close}>
        稍后
      </button>
    </CardFooter>
  );

  return (
    <CardFrame stage={card.stage} status={card.status} title={card.title} badge={<span className="tagm">非阻塞</span>} footer={footer}>
      {datasetId === "" ? (
        <div className="errbox" role="alert">
          卡片缺少 <code>dataset_id</code>，请回 C03 重新提交取数作业。
        </div>
      ) : (
        <JobStatus
          datasetId={datasetId}
          cardPackageId={card.data.package_id}
          detail={job.detail}
          descriptorKnown={ready}
          polling={job.polling}
          hidden={job.hidden}
          detailError={job.detailError}
          seed={seed}
          onRetryPoll={job.retryPoll}
          onBack={back}
        />
      )}
      {job.failure !== null && (
        <DeliveryFailureBox failure={job.failure} onRetry={retry} update={update} toast={toast} />
      )}
      {job.descriptor !== null && (
        <ReadyPanel
          projectId={project.id}
          packageId={packageId}
          descriptor={job.descriptor}
          detail={job.detail}
          controlled={complianceTier(project) === "controlled"}
          actions={actions}
        />
      )}
      {actions.importError !== null && (
        <ImportFailureBox
          failure={actions.importError}
          lead="导入本机引擎失败："
          onRetry={() => void actions.importNow()}
          update={update}
          toast={toast}
          testId="delivery-import-requote"
        />
      )}
      {actions.importing && (
        <JobProgress
          job={actions.job}
          label={actions.held || actions.importFetching ? "上传包体到本机引擎并导入" : "引擎从后端拉包并导入（校验 sha256 → parquet → 剖析）"}
        />
      )}
      {job.advanced && (
        <p className="note">
          已推进到 <code>dataset_ready</code> 并建好 <code>C05 导入校验</code>；本卡「稍后」后即进入 C05。
        </p>
      )}
    </CardFrame>
  );
}
