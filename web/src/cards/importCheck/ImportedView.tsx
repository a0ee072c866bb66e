import { useState } from "react";
import { KeyValue } from "../../widgets/KeyValue";
import { formatCount } from "../shared/text";
import {
  PROFILE_ROWS_SHOWN,
  SHAPE_LABELS,
  checkLabel,
  checksHeading,
  columnMarks,
  roleText,
  type ImportResult,
} from "./model";

const CHECK_ICONS = { pass: ["✓", "ic ok"], warn: ["⚠", "ic warn"], fail: ["✗", "ic bad"] } as const;

function Checks({ result }: { readonly result: ImportResult }) {
  return (
    <>
      <h4>{checksHeading(result.checks)}</h4>
      {result.checks.length === 0 && <p className="note">引擎未返回校验项。</p>}
      {result.checks.map((check, index) => {
        const [icon, className] = CHECK_ICONS[check.status];
        const label = checkLabel(check.name);
        return (
          <div key={`${check.name}-${index}`} className="li" data-check={check.name}>
            <span className={className}>{icon}</span>{" "}
            <span className="grow">
              <b className="mono">{check.name}</b>
              {label !== null && ` · ${label}`}
              {check.detail !== "" && <span className="dim"> — {check.detail}</span>}
            </span>
          </div>
        );
      })}
    </>
  );
}

function ProfileTable({ result }: { readonly result: ImportResult }) {
  const [all, setAll] = useState(false);
  const rows = all ? result.columns : result.columns.slice(0, PROFILE_ROWS_SHOWN);
  const more = result.columns.length - PROFILE_ROWS_SHOWN;
  return (
    <>
      <div className="tblwrap profile" data-testid="profile-table">
        <table>
          <thead>
            <tr>
              {["列名", "类型", "缺失", "唯一", "候选结局", "角色建议", "标记"].map((name) => (
                <th key={name}>{name}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((column, index) => (
              <tr key={`${column.name}-${index}`}>
                <td className="mono">{column.name}</td>
                <td>
                  <span className="tagm">{column.dtype}</span>
                </td>
                <td>{formatCount(column.n_missing)}</td>
                <td>{formatCount(column.n_unique)}</td>
                <td>{column.is_target_candidate ? <span className="tagm acc">★ 候选</span> : <span className="dim">—</span>}</td>
                <td>{roleText(column)}</td>
                <td>{columnMarks(column)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {more > 0 && (
        <button type="button" className="minibtn" onClick={() => setAll(!all)}>
          {all ? "收起" : `其余 ${more} 列`}
        </button>
      )}
    </>
  );
}

function Disclosures({ result, controlled }: { readonly result: ImportResult; readonly controlled: boolean }) {
  const count = result.disclosures.length + (controlled ? 1 : 0);
  return (
    <>
      <h4>DISCLOSURES · {count} 条</h4>
      {controlled && (
        <div className="li" data-testid="controlled-disclosure">
          🔒 <b>受控库数据：仅限本机分析，行级数据不进入 AI（AI 只见 schema；X-Desktop-Dataset-Compliance: controlled）。</b>{" "}
          <span className="tagm unc">controlled</span>
        </div>
      )}
      {result.disclosures.map((text, index) => (
        <div key={`${text}-${index}`} className="li">
          ⓘ {text}
        </div>
      ))}
      {count === 0 && <p className="note">无额外披露。</p>}
    </>
  );
}

/** What the engine's import found: checks, profile, leakage, upstream transforms, survey design, disclosures. */
export function ImportedView({ result, controlled }: { readonly result: ImportResult; readonly controlled: boolean }) {
  const design = result.survey_design;
  return (
    <div className="imported">
      <KeyValue label="引擎 dataset_id" value={<span className="mono">{result.dataset_id}</span>} />
      <KeyValue label="database_id · package_id" value={`${result.database_id || "—"} · ${result.package_id || "—"}`} />
      <Checks result={result} />
      <h4>
        PROFILE_SUMMARY · n_rows {formatCount(result.n_rows)} · {formatCount(result.n_cols)} 列 · shape={result.shape}（
        {SHAPE_LABELS[result.shape]}） · leakage_flags {result.leakage_flags.length}
      </h4>
      <ProfileTable result={result} />
      {result.leakage_flags.length > 0 && (
        <div className="flash warn">
          <b>leakage_flags</b>：{result.leakage_flags.join("、")} —— 疑似结局泄漏列，C06 会以 CL11 exclude_feature 提示。
        </div>
      )}
      <h4>
        UPSTREAM_TRANSFORMS[] · {result.upstream_transforms.length} 条 <span className="tagm">后端交付</span>
      </h4>
      {result.upstream_transforms.length === 0 && <p className="note">包内 provenance.json 未声明上游转换。</p>}
      {result.upstream_transforms.map((transform, index) => (
        <div key={index} className="li">
          <span className="grow">
            {index + 1}. <b>{transform.label}</b>
            {transform.detail !== "" && <span className="dim"> · {transform.detail}</span>}{" "}
            <span className="tagm">{transform.source}</span>
          </span>
        </div>
      ))}
      <h4>SURVEY_DESIGN</h4>
      {design === null ? (
        <p className="note">无抽样设计列：描述统计与推断按未加权处理。</p>
      ) : (
        <div className="flex">
          <span className="tagm inc">weight · {design.weight}</span>
          <span className="tagm inc">psu · {design.psu}</span>
          <span className="tagm inc">strata · {design.strata}</span>
          <span className="note">C08 将强制加权（weighted=true）。</span>
        </div>
      )}
      <Disclosures result={result} controlled={controlled} />
      <p className="note">🔒 行级数据只在本机 parquet 流转；本卡不调用 AI。</p>
    </div>
  );
}
