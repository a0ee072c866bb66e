import { useId, type KeyboardEvent } from "react";
import { formatDate, formatDateTime } from "../authorization/time";
import { isSelectable, needsAuthorization, type DatabaseCandidate } from "./candidate";
import { CandidateFacts } from "./CandidateFacts";
import { derivedClass, pickMark, tierClass } from "./tile";

export interface CandidateTileProps {
  readonly candidate: DatabaseCandidate;
  readonly index: number;
  readonly selected: boolean;
  /** The card is confirmed or rejected. */
  readonly locked: boolean;
  readonly onPick: (databaseId: string) => void;
}

function TileNotes({ candidate: c }: { readonly candidate: DatabaseCandidate }) {
  const needs = needsAuthorization(c);
  const authzId = c.authz?.authorization_id ?? "";
  return (
    <>
      {c.tier === "controlled" && !needs && (
        <div className="note">
          受控库 · 本产品用户已具备访问权限 · 行级交付（<code className="mono">delivery_mode={c.delivery_mode}</code>）；
          行级数据只落本机与后端临时区，AI 只见 schema，永不进入模型。
        </div>
      )}
      {needs && c.derived === "ready_L5" && (
        <div className="note ok">
          授权有效至 {formatDate(c.authz?.expires_at)}
          {authzId !== "" && (
            <>
              {" · "}
              <code className="mono">authz:{authzId}</code>
            </>
          )}
          {!c.rows_delivery_enabled && " · 交付模板包（零行数据，包体 < 1 MB，有效期 7 天）；需本机自备该库副本"}
        </div>
      )}
      {c.derived === "pending" && (
        <div className="note">
          审核中：已提交 {formatDateTime(c.authz?.submitted_at)} · <code className="mono">blocked_reason = awaiting_grant</code>
        </div>
      )}
      {c.derived === "rejected" && (
        <div className="note warn">
          自证被拒{c.authz?.reviewed_at ? `（${formatDateTime(c.authz.reviewed_at)}）` : ""}：
          {(c.authz?.review_note ?? "").trim() === "" ? "管理员未填写审核意见" : c.authz?.review_note}
        </div>
      )}
      {needs && !c.rows_delivery_enabled && c.derived !== "ready_L5" && (
        <div className="note">行级 CSV 交付：需管理员审核开通，当前未开放</div>
      )}
      {needs && c.rows_delivery_enabled && <div className="note">行级 CSV 交付已开通：交付模式与传输费由 C03 报价给出</div>}
      {c.tier === "deferred" && (
        <div className="note warn">
          待法务结论（<code className="mono">legal_review_pending</code>），暂不可选
        </div>
      )}
    </>
  );
}

/**
 * One candidate database; a click, Enter or Space picks it when it can be
 * chosen. Its header is the button: named by its visible text (the name and
 * "选它", "已选" or "不可选"), described by the tags, notes and reason below.
 */
export function CandidateTile({ candidate: c, index, selected, locked, onPick }: CandidateTileProps) {
  const id = useId();
  const choosable = isSelectable(c) && !locked;
  const pick = () => {
    if (choosable) onPick(c.database_id);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    pick();
  };
  const classes = ["optcard", "cand", selected ? "on" : "", choosable ? "" : "dis"].filter(Boolean).join(" ");
  return (
    <div className={classes} data-testid={`candidate-${c.database_id}`} onClick={pick}>
      <div
        role="button"
        className="cand-head"
        aria-pressed={selected}
        aria-disabled={!choosable}
        aria-describedby={`${id}-tags ${id}-notes ${id}-error`}
        tabIndex={choosable ? 0 : -1}
        onKeyDown={onKeyDown}
      >
        <span className="grow">
          <b className="clamp">{c.display_name}</b>
        </span>
        <span className="dim">{pickMark(selected, choosable)}</span>
      </div>
      <div className="pillrow" id={`${id}-tags`}>
        <span className={tierClass(c.tier)}>{c.tier}</span>
        {needsAuthorization(c) && c.delivery_mode === "template_only" && <span className="tagm">模板包 template_only</span>}
        <span className={derivedClass(c.derived)} data-testid="cand-derived">
          {c.derived}
        </span>
        <span className="tagm">{c.delivery_mode}</span>
        {index === 0 && <span className="tagm acc">推荐 · index 0</span>}
      </div>
      <div className="cand-notes" id={`${id}-notes`}>
        <TileNotes candidate={c} />
        <div className="cand-reason">{c.reason}</div>
      </div>
      <CandidateFacts candidate={c} />
      {c.templates_error !== null && (
        <div className="banner banner-err" id={`${id}-error`}>
          模板端点读取失败：{c.templates_error}
        </div>
      )}
    </div>
  );
}
