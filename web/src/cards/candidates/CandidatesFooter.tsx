import { TwoClickButton, type TwoClickButtonProps } from "../../widgets/TwoClickButton";
import { formatDateTime } from "../authorization/time";
import type { FooterState } from "./actions";

type Committing = Pick<TwoClickButtonProps, "armed" | "onClick">;

export interface CandidatesFooterProps {
  readonly state: FooterState;
  /** The card is generating or closed: the authorization buttons wait. */
  readonly busy: boolean;
  readonly closed: boolean;
  readonly canUse: boolean;
  readonly useLabel: string;
  readonly submittedAt: string | null;
  readonly checking: boolean;
  /** The reviewer's note of a rejection. */
  readonly reviewNote: string | null;
  readonly use: Committing;
  readonly back: Committing;
  readonly on: {
    readonly attest: () => void;
    readonly view: () => void;
    readonly switchOpen: () => void;
    readonly refresh: () => void;
  };
}

/** The candidates card's footer: its buttons follow the selected candidate's authorization state. */
export function CandidatesFooter(props: CandidatesFooterProps) {
  const { state, busy, closed, on } = props;
  const switchOpen = (
    <button type="button" className="btn" disabled={busy} onClick={on.switchOpen}>
      改选开放库
    </button>
  );
  return (
    <div className="cand-foot">
      <div className="flex">
        {state === "restricted" && (
          <>
            <button type="button" className="btn pri" disabled={busy} onClick={on.attest}>
              凭证自证 → C02a
            </button>
            {switchOpen}
          </>
        )}
        {state === "pending" && (
          <>
            <button type="button" className="btn full" disabled>
              审核中（已提交 {formatDateTime(props.submittedAt)}，约 48 小时）
            </button>
            <button type="button" className="btn" disabled={busy} onClick={on.view}>
              查看提交状态
            </button>
            {switchOpen}
            <button type="button" className="btn sm" disabled={props.checking} onClick={on.refresh}>
              {props.checking ? "检查中…" : "刷新授权状态"}
            </button>
          </>
        )}
        {state === "rejected" && (
          <>
            <button type="button" className="btn pri" disabled={busy} onClick={on.attest}>
              重新提交凭证
            </button>
            {switchOpen}
          </>
        )}
        {state === "none" && (
          <TwoClickButton {...props.use} label={props.useLabel} armedLabel="再点一次确认" className="btn pri" disabled={!props.canUse} />
        )}
        <TwoClickButton {...props.back} label="都不合适 → 回 C01" armedLabel="再点一次确认" className="btn" disabled={closed} />
      </div>
      <FooterNote state={state} reviewNote={props.reviewNote} />
    </div>
  );
}

function FooterNote({ state, reviewNote }: Pick<CandidatesFooterProps, "state" | "reviewNote">) {
  return (
    <div className="note">
      {state === "restricted" &&
        "本库需先自证 PhysioNet credentialed + 已签 DUA（SEER 为研究数据协议）并经管理员人工审核（约 48 小时）；首版交付模板包（零行数据），行级数据即使日后开通也只落你的本机与后端临时区，永不进入 AI 模型。"}
      {state === "pending" && (
        <>
          <code className="mono">blocked_reason = awaiting_grant</code>；可先改选开放库继续，审核通过后回到本卡。
        </>
      )}
      {state === "rejected" && (
        <>
          {(reviewNote ?? "") !== "" && (
            <>
              <code className="mono">review_note</code>：{reviewNote}
            </>
          )}
          重新提交回 C02a：预填上次 <code className="mono">credential_kind</code> / 编号 sha256 / <code className="mono">dua_version</code>，
          <code className="mono">evidence_file_ref</code> 需重传。
        </>
      )}
      确认后记录 <code className="mono">{"{primary_db, tier, delivery_mode, rejected[]}"}</code>，阶段停在 <code className="mono">routed</code>；
      推进到 <code className="mono">dataset_quoted</code> 由 C03 报价完成。
    </div>
  );
}
