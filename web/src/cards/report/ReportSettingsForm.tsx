import { JOURNAL_THEMES } from "../results/rules";
import { NARRATIVE_SECTIONS } from "./narrative";
import type { ReportDpi, ReportSettings } from "./settings";

export interface ReportSettingsFormProps {
  readonly settings: ReportSettings;
  readonly decisions: number;
  readonly locked: boolean;
  readonly onChange: (fields: Record<string, unknown>) => void;
}

const DPIS: readonly ReportDpi[] = [300, 450, 600];
const FORMAT_LABELS = [
  ["docx", "docx"],
  ["pdf", "pdf"],
  ["tables_bundle", "tables（csv + xlsx）"],
  ["tiff_bundle", "tiff_bundle（高分辨率原图）"],
] as const;

/** Title, language, resolution, theme, formats, the decision-log appendix and the AI narrative switch. */
export function ReportSettingsForm({ settings, decisions, locked, onChange }: ReportSettingsFormProps) {
  return (
    <>
      <div className="field">
        <label htmlFor="report-title">标题（落 DOCX / PDF 封面与页眉）</label>
        <input id="report-title" className="input full" value={settings.title} disabled={locked} onChange={(event) => onChange({ title: event.target.value })} />
      </div>
      <div className="role-grid">
        <div className="field">
          <label>语言</label>
          <div className="steptabs">
            {(["zh", "en"] as const).map((language) => (
              <button
                key={language}
                type="button"
                className={settings.language === language ? "steptab on" : "steptab"}
                aria-pressed={settings.language === language}
                disabled={locked}
                onClick={() => onChange({ language })}
              >
                {language}
              </button>
            ))}
          </div>
        </div>
        <div className="field">
          <label>DPI</label>
          <div className="steptabs">
            {DPIS.map((dpi) => (
              <button
                key={dpi}
                type="button"
                className={settings.dpi === dpi ? "steptab on" : "steptab"}
                aria-pressed={settings.dpi === dpi}
                disabled={locked}
                onClick={() => onChange({ dpi })}
              >
                {dpi}
              </button>
            ))}
          </div>
        </div>
        <div className="field">
          <label htmlFor="report-theme">主题（同 C11 已选）</label>
          <select id="report-theme" className="select" value={settings.theme} disabled={locked} onChange={(event) => onChange({ theme: event.target.value })}>
            {JOURNAL_THEMES.map((theme) => (
              <option key={theme} value={theme}>
                {theme}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div className="field">
        <label>格式</label>
        <div className="flex">
          {FORMAT_LABELS.map(([key, label]) => (
            <label key={key} className="ck">
              <input
                type="checkbox"
                checked={settings.formats[key]}
                disabled={locked}
                onChange={(event) => onChange({ formats: { ...settings.formats, [key]: event.target.checked } })}
              />
              {label}
            </label>
          ))}
        </div>
      </div>
      <label className="ck">
        <input
          type="checkbox"
          checked={settings.include_decision_log}
          disabled={locked}
          onChange={(event) => onChange({ include_decision_log: event.target.checked })}
        />
        附决策日志（附录 · {decisions} 行）
      </label>
      <label className="ck">
        <input type="checkbox" checked={settings.narrative_ai} disabled={locked} onChange={(event) => onChange({ narrative_ai: event.target.checked })} />
        AI 叙述段（{NARRATIVE_SECTIONS.map((section) => section.label).join(" / ")}）
      </label>
    </>
  );
}
