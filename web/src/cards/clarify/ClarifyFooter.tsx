import { CardFooter } from "../../widgets/CardFooter";
import { TwoClickButton } from "../../widgets/TwoClickButton";
import type { ClarifyControls } from "./useClarifyButtons";

/** The card's footer: the primary action, the draft's defaults, abandoning, and the billing acknowledgement. */
export function ClarifyFooter({ button, acknowledged, setAcknowledged }: ClarifyControls) {
  return (
    <CardFooter
      consent={{
        checked: acknowledged,
        onChange: setAcknowledged,
        label: "我知悉本轮问答按实际用量计费，且「放弃」不可撤销、不退。",
      }}
    >
      <TwoClickButton {...button("primary")} className="btn pri" />
      <TwoClickButton {...button("defaults")} className="btn" />
      <TwoClickButton {...button("abandon")} className="btn danger" />
    </CardFooter>
  );
}
