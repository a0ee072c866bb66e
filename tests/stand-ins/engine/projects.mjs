// The project routes behind /local/projects/{pid}/...: enough for the page's
// engine calls to get plausible answers. Operations that take long answer
// {job_id}; what a job ends with can be scripted per operation (scenario
// field `projects.ops`, see ./scenario.mjs).
import { refuse } from '../http.mjs';
import { artifactsOf, datasetView, handleAnalysis, runArtifactFile } from './analysis.mjs';
import { CLEANING_OPS, handleCleaning } from './cleaning.mjs';
import { handlePreparation, preparationArtifacts, preparationFile } from './preparation.mjs';
import { projectIn } from './project.mjs';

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

const view = (project) => ({
  project_id: project.project_id,
  created_at: project.created_at,
  datasets: project.datasets.map(datasetView),
  runs: project.runs.map(({ polls, ...run }) => run),
  artifacts: [...preparationArtifacts(project), ...artifactsOf(project)],
});

// Answers a /projects/... request on `projects` (project id → Project,
// ./project.mjs); returns {status, body}, {status, bytes, contentType} for
// files, or null when the path is no project route.
export function createProjects({ jobs, settings, analysisSettings = () => ({}), projects = new Map() }) {
  return function handleProject(method, path, body) {
    const match = /^\/projects\/([^/]+)(?:\/(.*))?$/.exec(path);
    if (!match) return null;
    const project = projectIn(projects, decodeURIComponent(match[1]));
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
