import { EMPTY_PROFILE, datasetProfile, type DatasetProfile } from "./columns";
import { EngineApi } from "./engineApi";

/** The dataset's columns and row count from the engine; empty when they cannot be read, as every card can do without. */
export async function loadDatasetProfile(projectId: string, datasetId: string): Promise<DatasetProfile> {
  try {
    return datasetProfile(await EngineApi.project(projectId), datasetId);
  } catch {
    return EMPTY_PROFILE;
  }
}
