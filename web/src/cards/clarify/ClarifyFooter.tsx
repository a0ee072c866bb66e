import type { ButtonView } from "./buttons";
import type { ClarifyControls } from "./useClarifyButtons";

/** A button that arms on the first click; armed, it shows its second-click label. */
export function ArmedButton({ view, className, onClick }: { readonly view: ButtonView; readonly className: string; readonly onClick: () => void }) {
  return (
    <button
      type="button"
      className={view.armed ? `${className} confirm2` : className}
      disabled={view.disabled}
      onClick={onClick}
    >
      {view.label}
    </button>
  );
}

/** The card's footer: the primary action, the draft's defaults, abandoning, and the billing acknowledgement. */
export function ClarifyFooter({ buttons, press, acknowledged, setAcknowledged }: ClarifyControls) {
  return (
    <>
      <ArmedButton view={buttons.primary} className="btn pri" onClick={() => press("primary")} />
      <ArmedButton view={buttons.defaults} className="btn" onClick={() => press("defaults")} />
      <ArmedButton view={buttons.abandon} className="btn danger" onClick={() => press("abandon")} />
      <label className="ck decl">
        <input type="checkbox" checked={acknowledged} onChange={(event) => setAcknowledged(event.target.checked)} />
        我知悉本轮问答按实际用量计费，且「放弃」不可撤销、不退。
      </label>
    </>
  );
}
