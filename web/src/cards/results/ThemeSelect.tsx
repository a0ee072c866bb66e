import { JOURNAL_THEMES } from "./rules";

export interface ThemeSelectProps {
  readonly id: string;
  readonly value: string;
  readonly locked: boolean;
  readonly onChoose: (theme: string) => void;
}

/** The journal theme list that figures are drawn in, on the results and the report card. */
export function ThemeSelect({ id, value, locked, onChoose }: ThemeSelectProps) {
  return (
    <select id={id} className="select" value={value} disabled={locked} onChange={(event) => onChoose(event.target.value)}>
      {JOURNAL_THEMES.map((theme) => (
        <option key={theme} value={theme}>
          {theme}
        </option>
      ))}
    </select>
  );
}
