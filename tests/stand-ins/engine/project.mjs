// One project of the stand-in engine: its dataset versions, runs, reports
// and the files its steps made. It is plain data (Maps for lookups), so that
// the engine can keep it across launches (./state.mjs); its methods live on
// the prototype and come back with `Project.from`.
import { randomId } from '../http.mjs';
import { CLEANED_SURVEY } from './cleaning.mjs';

export class Project {
  constructor(pid) {
    this.project_id = pid;
    this.created_at = new Date().toISOString();
    this.datasets = []; // the dataset versions: raw (import), supplemented, clean, imputed, each {dataset_id, kind, created_at, n_rows, columns, ...}
    this.runs = [];
    this.reports = 0;
    this.reportFiles = new Map(); // artifact id → {ext, reportId, version, tables}: what its file is made from, see ./report-files.mjs
    this.preparationArtifacts = []; // the imputation's and description's files, see ./preparation.mjs
  }

  // A project as it was saved.
  static from(saved) {
    return Object.assign(Object.create(Project.prototype), saved);
  }

  dataset(id) {
    return this.datasets.find((dataset) => dataset.dataset_id === id);
  }

  // A new dataset version of `kind` with `fields` (its id among them, or a new one); its id.
  addDataset(kind, fields = {}) {
    const dataset = { dataset_id: randomId(`ds_${kind}`), kind, created_at: new Date().toISOString(), ...fields };
    this.datasets.push(dataset);
    return dataset.dataset_id;
  }

  // The size, columns and rows without a missing value (when known) of a
  // dataset: its own, else those of the survey extract once cleaned (a
  // dataset a test names without making it first).
  shapeOf(id) {
    const dataset = this.dataset(id);
    return {
      n_rows: dataset?.n_rows ?? CLEANED_SURVEY.n_rows,
      columns: dataset?.columns ?? CLEANED_SURVEY.columns,
      n_complete_rows: dataset?.n_complete_rows,
    };
  }
}

// The project `pid` of `projects` (a Map), made when first named.
export function projectIn(projects, pid) {
  if (!projects.has(pid)) projects.set(pid, new Project(pid));
  return projects.get(pid);
}
