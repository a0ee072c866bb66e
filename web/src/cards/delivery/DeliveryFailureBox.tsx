import { ErrorBox } from "../../widgets/ErrorBox";
import type { ToastFn } from "../../widgets/toasts";
import { useBroughtIntoView } from "../../widgets/useBroughtIntoView";
import type { ProjectUpdate } from "../types";
import { RequotePanel } from "./RequotePanel";
import { failurePanel, type DeliveryFailure } from "./rules";

export interface DeliveryFailureBoxProps {
  readonly failure: DeliveryFailure;
  readonly onRetry: () => void;
  /** For the way back to C03 once the package has expired. */
  readonly update: ProjectUpdate;
  readonly toast: ToastFn;
}

/**
 * Why the descriptor or the download failed, with the way on that fits: each
 * new failure is brought into view (the download is pressed in the card's
 * foot, far below) and announced.
 */
export function DeliveryFailureBox(props: DeliveryFailureBoxProps) {
  const panel = failurePanel(props.failure);
  const shown = useBroughtIntoView<HTMLDivElement>(props.failure);
  return (
    // The error box of other failures is an alert of its own.
    <div ref={shown} className="failure" role={panel === "other" ? undefined : "alert"}>
      <FailurePanel {...props} />
    </div>
  );
}

function FailurePanel({ failure, onRetry, update, toast }: DeliveryFailureBoxProps) {
  const retry = (
    <button type="button" className="btn" onClick={onRetry}>
      重试交付
    </button>
  );
  switch (failurePanel(failure)) {
    case "pending":
      return (
        <div className="flash block" data-testid="delivery-pending">
          <p>
            409 <code>artifact_delivery_pending</code>：作业已成功但包体尚未落交付区，停在 <code>delivered</code> 之前。
          </p>
          {retry}
        </div>
      );
    case "charge":
      return (
        <div className="flash warn block" data-testid="delivery-charge">
          <p>
            402 <code>dataset_charge_pending</code>：交付时扣费未完成，包体暂不可下载。
          </p>
          <p className="note">扣费声明：重试按 C03 已确认的报价结算，金额以接口返回为准；成功后可继续下载。</p>
          {retry}
        </div>
      );
    case "expired":
      return <RequotePanel code="artifact_expired" update={update} toast={toast} testId="delivery-expired" />;
    case "other":
      return <ErrorBox text={`${failure.what}失败：${failure.message}`} onRetry={onRetry} />;
  }
}
