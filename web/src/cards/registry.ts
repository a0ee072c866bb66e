// Every card kind the workspace knows: one line per kind, its definition from its own folder.
// The order does not matter; the catalogue puts the kinds in the order of the workflow.
export { clarifyCard } from "./clarify";
export { candidatesCard } from "./candidates";
export { authorizationCard } from "./authorization";
export { datasetCard } from "./dataset";
export { deliveryCard } from "./delivery";
export { importCheckCard } from "./importCheck";
export { cleaningCard } from "./cleaning";
export { imputationCard } from "./imputation";
export { describeCard } from "./describe";
export { methodsCard } from "./methods";
export { runsCard } from "./runs";
export { resultsCard } from "./results";
export { reportCard } from "./report";
export { paidAnalysisCard } from "./paidAnalysis";
