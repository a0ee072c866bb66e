import { ThemeSelect } from "../results/ThemeSelect";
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

interface ChoiceTabsProps<T extends string | number> {
  readonly label: string;
  readonly options: readonly T[];
  readonly value: T;
  readonly locked: boolean;
  readonly onChoose: (value: T) => void;
}

/** A labelled row of tab buttons of which one is chosen. */
function ChoiceTabs<T extends string | number>({ label, options, value, locked, onChoose }: ChoiceTabsProps<T>) {
  return (
    <div className="field">
      <label>{label}</label>
      <div className="steptabs">
        {options.map((option) => (
          <button
            key={option}
            type="button"
            className={value === option ? "steptab on" : "steptab"}
            aria-pressed={value === option}
            disabled={locked}
            onClick={() => onChoose(option)}
          >
            {option}
          </button>
        ))}
      </div>
    </div>
  );
}

/** Title, language, resolution, theme, formats, the decision-log appendix and the AI narrative switch. */
export function ReportSettingsForm({ settings, decisions, locked, onChange }: ReportSettingsFormProps) {
  return (
    <>
      <div className="field">
        <label htmlFor="report-title">标题（落 DOCX / PDF 封面与页眉）</label>
        <input id="report-title" className="input full" value={settings.title} disabled={locked} onChange={(event) => onChange({ title: event.target.value })} />
      </div>
      <div className="role-grid">
        <ChoiceTabs label="语言" options={["zh", "en"] as const} value={settings.language} locked={locked} onChoose={(language) => onChange({ language })} />
        <ChoiceTabs label="DPI" options={DPIS} value={settings.dpi} locked={locked} onChoose={(dpi) => onChange({ dpi })} />
        <div className="field">
          <label htmlFor="report-theme">主题（同 C11 已选）</label>
          <ThemeSelect id="report-theme" value={settings.theme} locked={locked} onChoose={(theme) => onChange({ theme })} />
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
