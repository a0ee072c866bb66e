import { KeyValue } from "../../widgets/KeyValue";
import { INTENT_FIELDS, INTENT_LABELS, type IntentDraft } from "./model";

/** The model's five-part draft of the research question; an empty part says that it is still open. */
export function DraftPanel({ intent }: { readonly intent: IntentDraft }) {
  return (
    <div className="panelbox" data-testid="intent-draft">
      <h4>INTENT_DRAFT · 草案</h4>
      {INTENT_FIELDS.map((field) => (
        <KeyValue
          key={field}
          label={INTENT_LABELS[field]}
          value={intent[field] === "" ? `（${INTENT_LABELS[field]}未定）` : intent[field]}
          title={field}
        />
      ))}
    </div>
  );
}
