import type { ReactNode } from "react";

export interface AiConsentRowProps {
  readonly consent: boolean;
  readonly onConsent: (checked: boolean) => void;
  readonly consentLocked: boolean;
  /** What the user accepts by ticking the box: the charge and what is sent. */
  readonly declaration: ReactNode;
  /** The button that starts the paid call. */
  readonly action: ReactNode;
  /** Beside the button, such as a short balance. */
  readonly note?: ReactNode;
  /** At the row's far end. */
  readonly aside: ReactNode;
}

/** The consent to a paid AI call inside a card, with the button that makes it. */
export function AiConsentRow({ consent, onConsent, consentLocked, declaration, action, note, aside }: AiConsentRowProps) {
  return (
    <div className="flash">
      <label className="ck decl">
        <input type="checkbox" checked={consent} disabled={consentLocked} onChange={(event) => onConsent(event.target.checked)} />
        <span>{declaration}</span>
      </label>
      <div className="flex">
        {action}
        {note}
        <span className="grow" />
        {aside}
      </div>
    </div>
  );
}
