import { CardFrame } from "../../widgets/CardFrame";
import { CostChip } from "../../widgets/CostChip";
import type { CardProps } from "../types";
import { footerMode } from "./gates";
import { costBadge } from "./panels";
import { SpecBody } from "./SpecBody";
import { SpecFooter } from "./SpecFooter";
import { useDatasetSpec } from "./useDatasetSpec";

/** C03: pick a template, fill in its parameters, get a quote, then submit the extraction or reuse a package. */
export function DatasetSpecCard({ project, card, update, toast, refreshBalance, balance }: CardProps) {
  const view = useDatasetSpec({ card, update, toast, refreshBalance, balance });
  const { data, now } = view;
  const badge = costBadge(data.quote);
  return (
    <CardFrame
      stage={card.stage}
      status={card.status}
      title={card.title}
      badge={<CostChip kind={badge.kind} value={badge.value} text={badge.text} />}
      footer={<SpecFooter view={view} mode={footerMode(card.status, data.quote, now)} />}
    >
      <SpecBody view={view} status={card.status} projectName={project.name} balance={balance} refreshBalance={refreshBalance} />
    </CardFrame>
  );
}
