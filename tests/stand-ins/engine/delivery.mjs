// Importing dataset packages: POST /local/projects/{pid}/package with either
// a JSON body {download_url, bearer_token, package_sha256} (the engine pulls
// the package from the platform itself, with the user's token, and checks its
// hash) or a multipart form whose field `file` holds the package. Either way
// the answer is {job_id}; the job unpacks the zip, profiles its data.csv and
// ends with the import result, or fails with the reason (for a pull the
// platform refused with 404 or 410, the platform's own code and message).
//
// With STANDIN_PLATFORM_URL set, a pull goes to that platform whatever origin
// the page names (the path from "/api" on is kept), as the AI relay does.
//
// Scenario knobs (`delivery`, changeable while running with POST /__scenario):
//   pull     {error: {code, message}} the pull job fails so; {reply: {status,
//            body}} answers the request at once; {drop: true} cuts the
//            connection (the page sees the engine as unreachable);
//            {hang: true} never answers
//   upload   the same for an uploaded package
//   polls    how many status polls an import job stays running (see ./jobs.mjs)
//   result   fields laid over every import result
import { createHash } from 'node:crypto';
import { randomId } from '../http.mjs';
import { unzip } from '../zip.mjs';
import { packageTables } from './cleaning.mjs';
import { profileCsv } from './profile.mjs';
import { projectIn } from './project.mjs';

const parseJson = (buffer) => {
  try {
    return JSON.parse(buffer.toString('utf8'));
  } catch {
    return {};
  }
};

// The import result of a package and its supplementary tables (as the
// cleaning's join plan lists them), or an error {code, message}.
export function importPackage(bytes, expectedSha = '') {
  const sha = createHash('sha256').update(bytes).digest('hex');
  if (expectedSha && sha !== expectedSha.toLowerCase()) {
    return { error: { code: 'package_sha256_mismatch', message: `包体 sha256 不一致：${sha.slice(0, 12)}…` } };
  }
  let files;
  try {
    files = unzip(bytes);
  } catch (error) {
    return { error: { code: 'bad_package', message: `无法解压交付包：${error.message}` } };
  }
  if (!files['data.csv']) return { error: { code: 'bad_package', message: '交付包缺少 data.csv' } };
  const manifest = parseJson(files['manifest.json'] ?? Buffer.from('{}'));
  const provenance = parseJson(files['provenance.json'] ?? Buffer.from('{}'));
  const profile = profileCsv(files['data.csv'].toString('utf8'));
  const identifiers = profile.columns.filter((c) => c.role_suggestion === 'id').map((c) => c.name);
  const design = provenance.survey_design ?? null;
  return {
    supplementaryTables: packageTables(files, manifest),
    result: {
      dataset_id: randomId('ds_raw'),
      package_id: manifest.package_id ?? '',
      database_id: manifest.database_id ?? '',
      checks: [
        expectedSha
          ? { name: 'checksum', status: 'pass', detail: `sha256 ${sha.slice(0, 12)}…` }
          : { name: 'checksum', status: 'warn', detail: '未给 package_sha256，未校验' },
        { name: 'files_complete', status: 'pass', detail: `${Object.keys(files).length} 个文件` },
        { name: 'manifest', status: files['manifest.json'] ? 'pass' : 'fail', detail: '' },
        {
          name: 'row_count',
          status: manifest.rows === undefined || manifest.rows === profile.n_rows ? 'pass' : 'fail',
          detail: `${profile.n_rows} 行`,
        },
        {
          name: 'identifier_scan',
          status: identifiers.length ? 'warn' : 'pass',
          detail: identifiers.length ? `疑似标识列：${identifiers.join('、')}` : '',
        },
        { name: 'survey_columns', status: design ? 'pass' : 'warn', detail: design ? '' : '未声明抽样设计列' },
      ],
      profile_summary: profile,
      shape: 'wide',
      leakage_flags: [],
      upstream_transforms: provenance.upstream_transforms ?? [],
      survey_design: design,
      disclosures: provenance.disclosures ?? [],
    },
  };
}

// Where the engine fetches a URL the page named.
function pullTarget(url, platformUrl) {
  if (!platformUrl) return url;
  const at = new URL(url).pathname.indexOf('/api/');
  return at < 0 ? url : `${platformUrl}${new URL(url).pathname.slice(at + 4)}`;
}

// The platform's own reason when it no longer has the package (404
// dataset_not_found, 410 artifact_expired), which no retry can mend.
async function goneReason(answer) {
  if (answer.status !== 404 && answer.status !== 410) return null;
  const detail = (await answer.json().catch(() => null))?.detail;
  return typeof detail?.code === 'string' ? { code: detail.code, message: String(detail.message ?? detail.code) } : null;
}

async function pull(body, platformUrl) {
  const { download_url: url, bearer_token: token, package_sha256: sha } = body ?? {};
  if (typeof url !== 'string' || !/^https?:\/\//i.test(url)) {
    return { error: { code: 'bad_download_url', message: `download_url 不是 http(s) 地址：${String(url)}` } };
  }
  let answer;
  try {
    answer = await fetch(pullTarget(url, platformUrl), { headers: token ? { authorization: `Bearer ${token}` } : {} });
  } catch (error) {
    return { error: { code: 'download_failed', message: `Connection failed: ${error.cause?.code ?? error.message}` } };
  }
  if (!answer.ok) return { error: (await goneReason(answer)) ?? { code: 'download_failed', message: `下载失败（HTTP ${answer.status}）` } };
  return importPackage(Buffer.from(await answer.arrayBuffer()), typeof sha === 'string' ? sha : '');
}

// The raw dataset version an import result describes, with the package's
// supplementary tables, added to `project` (unless it knows that id already)
// once the job succeeds; the result.
function addImported(project, result, supplementaryTables) {
  const { n_rows: nRows, columns, n_complete_rows: complete } = result.profile_summary ?? {};
  const shape = Number.isFinite(nRows) && Array.isArray(columns) ? { n_rows: nRows, columns, n_complete_rows: complete } : {};
  if (!project.dataset(result.dataset_id)) {
    // The package's own transformations, which the cleaning detector tells of again.
    const transforms = Array.isArray(result.upstream_transforms) ? { upstream_transforms: result.upstream_transforms } : {};
    project.addDataset('raw', { dataset_id: result.dataset_id, package_id: result.package_id, ...shape, ...transforms, supplementary_tables: supplementaryTables });
  }
  return result;
}

// Handles the package route on `projects` (./project.mjs); returns false for every other request.
export function createDelivery({ jobs, projects, platformUrl, settings }) {
  return async function handle(req, res, sub, body) {
    const route = /^\/projects\/([^/]+)\/package$/.exec(sub);
    if (req.method !== 'POST' || !route) return false;
    const upload = Boolean(body?.multipart);
    const script = (upload ? settings().upload : settings().pull) ?? {};
    if (script.drop) {
      res.socket?.destroy();
      return true;
    }
    if (script.hang) return true;
    const reply = (status, value) => {
      res.writeHead(status, { 'content-type': 'application/json; charset=utf-8' });
      res.end(JSON.stringify(value));
      return true;
    };
    if (script.reply) return reply(script.reply.status ?? 200, script.reply.body);
    let outcome;
    if (script.error) outcome = { error: script.error };
    else if (upload) {
      const file = body.fields.find((field) => field.name === 'file' && field.filename !== undefined);
      outcome = file ? importPackage(file.content) : { error: { code: 'file_required', message: '缺少 file 字段' } };
    } else outcome = await pull(body, platformUrl);
    const extra = settings().result ?? {};
    const project = projectIn(projects, decodeURIComponent(route[1]));
    const jobId = jobs.create({
      kind: 'package',
      polls: settings().polls,
      result: outcome.result ? () => addImported(project, { ...outcome.result, ...extra }, outcome.supplementaryTables) : {},
      error: outcome.error ?? null,
      note: upload ? '校验 → 解压 → parquet → 剖析' : '拉包 → 校验 sha256 → 解压 → parquet → 剖析',
    });
    return reply(200, { job_id: jobId });
  };
}
