// A minimal in-memory project store behind /local/projects/{pid}/...:
// enough for the page's engine calls to get plausible answers. Operations
// that take long answer {job_id}; what a job ends with can be scripted per
// operation (scenario field `projects.ops`, see ./scenario.mjs).
import { randomId, refuse } from '../http.mjs';
import { artifactsOf, datasetView, handleAnalysis, runArtifactFile } from './analysis.mjs';
import { CLEANING_OPS, handleCleaning } from './cleaning.mjs';
import { handlePreparation, preparationArtifacts, preparationFile } from './preparation.mjs';

// A 1 × 1 transparent PNG, for every other artifact.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
  'base64',
);

// The file behind GET artifacts/{id}: a preparation step's, a run's or a report's, else the pixel.
function artifactFile(project, path) {
  const id = decodeURIComponent(path.split('/')[0]);
  return preparationFile(project, id) ?? runArtifactFile(project, id) ?? { status: 200, bytes: PIXEL, contentType: 'image/png' };
}

function newProject(pid) {
  const project = {
    project_id: pid,
    created_at: new Date().toISOString(),
    datasets: [],
    runs: [],
    reports: 0,
    reportFiles: new Map(), // artifact id → {bytes, contentType}
    preparationArtifacts: [], // the imputation's and description's files, see ./preparation.mjs
    dataset: (id) => project.datasets.find((dataset) => dataset.dataset_id === id),
    // A new dataset version of `kind` with `fields`; its id.
    addDataset(kind, fields = {}) {
      const id = randomId(`ds_${kind}`);
      project.datasets.push({ dataset_id: id, kind, created_at: new Date().toISOString(), ...fields });
      return id;
    },
  };
  return project;
}

const view = (project) => ({
  project_id: project.project_id,
  created_at: project.created_at,
  datasets: project.datasets.map(datasetView),
  runs: project.runs.map(({ polls, ...run }) => run),
  artifacts: [...preparationArtifacts(project), ...artifactsOf(project)],
});

// Answers a /projects/... request; returns {status, body}, {status, bytes,
// contentType} for files, or null when the path is no project route.
export function createProjects({ jobs, settings, analysisSettings = () => ({}) }) {
  const projects = new Map();
  const projectOf = (pid) => {
    if (!projects.has(pid)) projects.set(pid, newProject(pid));
    return projects.get(pid);
  };

  return function handleProject(method, path, body) {
    const match = /^\/projects\/([^/]+)(?:\/(.*))?$/.exec(path);
    if (!match) return null;
    const project = projectOf(decodeURIComponent(match[1]));
    const rest = match[2] ?? '';

    const analysed = handleAnalysis(method, rest, body, project, analysisSettings, jobs);
    if (analysed) return analysed;
    const prepared = handlePreparation(method, rest, body, project, { jobs, settings: settings() });
    if (prepared) return prepared;
    if (method === 'GET' && rest === '') return { status: 200, body: view(project) };
    if (method === 'GET' && rest.startsWith('artifacts/')) return artifactFile(project, rest.slice('artifacts/'.length));
    if (method === 'POST' && CLEANING_OPS.has(rest)) return handleCleaning(rest, body, project, { jobs, settings });
    return refuse(404, 'not_found', `没有这个接口：${path}`);
  };
}
