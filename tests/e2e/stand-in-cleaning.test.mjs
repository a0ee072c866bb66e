// The stand-in engine's cleaning routes, called in process: the detector's
// rules, the preview, the execution job with and without a join, the join
// plan, what a test can script, and the cleaning agent's development replies.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEFAULT_RULES, SURVEY_ROWS, sampleRows } from '../stand-ins/engine/cleaning.mjs';
import { createJobs } from '../stand-ins/engine/jobs.mjs';
import { createProjects } from '../stand-ins/engine/projects.mjs';
import { agentReply } from '../stand-ins/platform/agents/index.mjs';

function engine(scenario = {}) {
  const jobs = createJobs();
  const handle = createProjects({ jobs, settings: () => scenario });
  const post = (op, body) => handle('POST', `/projects/prj_c/${op}`, body);
  // Polls the job until it ends.
  const finish = async (jobId) => {
    for (let i = 0; i < 200; i += 1) {
      const job = jobs.get(jobId);
      if (['succeeded', 'failed', 'cancelled'].includes(job.status)) return job;
      await new Promise((done) => setTimeout(done, 10));
    }
    throw new Error('job did not end');
  };
  return { post, finish, project: () => handle('GET', '/projects/prj_c', undefined).body };
}

const enabled = (rules) => rules.filter((r) => r.enabled);

test('detection answers the survey rules and tables at once, and adopts an unknown dataset as raw', () => {
  const { post, project } = engine();
  const answer = post('clean/detect', { dataset_id: 'ds_raw_x' });
  assert.equal(answer.status, 200);
  assert.deepEqual(answer.body.rules.map((r) => r.rule_id), ['CL05', 'CL02', 'CL03', 'CL01', 'CL08', 'CL04', 'CL07']);
  assert.deepEqual(answer.body.supplement_available, ['nhanes.dr1tot', 'nhanes.rxq_rx', 'nhanes.paxmin']);
  const dataset = project().datasets.find((d) => d.dataset_id === 'ds_raw_x');
  assert.equal(dataset.n_rows, SURVEY_ROWS);
  assert.deepEqual(dataset.columns.map((c) => c.name), ['seqn', 'age', 'sex', 'bmi', 'waist_cm', 'smoker', 'chd', 'wtmec2yr', 'sdmvpsu', 'sdmvstra']);
});

test('the preview counts the enabled rules and carries stable sample rows', () => {
  const { post } = engine({ cleaning: { sampleRows: 300 } });
  const { body } = post('clean/preview', { dataset_id: 'ds_raw_x', rules: enabled(DEFAULT_RULES) });
  assert.equal(body.rows_before, 5120);
  assert.equal(body.rows_after, 5120 - 6, 'of the enabled rules only the duplicates drop rows');
  assert.deepEqual(body.per_rule_affected, { CL05: 38, CL02: 6, CL03: 3, CL04: 5120 });
  assert.equal(body.sample.length, 300);
  assert.deepEqual(body.sample.slice(0, 3), sampleRows(3));
});

// Requests the routes refuse, as the real engine would.
const refusals = [
  { name: 'no dataset id', op: 'clean/detect', body: {}, code: 'bad_request' },
  { name: 'rules that are no list', op: 'clean/preview', body: { dataset_id: 'd', rules: {} }, code: 'bad_rule' },
  { name: 'a rule without a text id', op: 'clean/execute', body: { dataset_id: 'd', rules: [{ rule_id: null, action: 'none' }] }, code: 'bad_rule' },
];

test('the routes refuse malformed requests with 422', () => {
  const { post } = engine();
  for (const c of refusals) {
    const answer = post(c.op, c.body);
    assert.equal(answer.status, 422, c.name);
    assert.equal(answer.body.detail.code, c.code, c.name);
  }
});

test('execution writes the cleaned version as a job, the rules applied', async () => {
  const { post, finish, project } = engine({ ops: { 'clean/execute': { polls: 1 } } });
  const rules = [...enabled(DEFAULT_RULES), { ...DEFAULT_RULES[4], rule_id: 'CL09', action: 'drop_columns', columns: ['waist_cm'] }];
  const ticket = post('clean/execute', { dataset_id: 'ds_raw_x', rules });
  assert.match(ticket.body.job_id, /^job_/);
  const job = await finish(ticket.body.job_id);
  assert.equal(job.status, 'succeeded');
  assert.match(job.result.output_dataset_id, /^ds_clean_/);
  assert.equal(job.result.input_dataset_id, 'ds_raw_x');
  assert.equal(job.result.supplemented_dataset_id, null);
  assert.equal(job.result.rows_after, 5114);
  assert.deepEqual(job.result.cols_dropped, ['waist_cm']);
  const cleaned = project().datasets.find((d) => d.dataset_id === job.result.output_dataset_id);
  assert.equal(cleaned.n_rows, 5114);
  assert.ok(!cleaned.columns.some((c) => c.name === 'waist_cm'));
});

test('execution joins the joinable tables first and marks outcome-named aggregates', async () => {
  const { post, finish, project } = engine({ ops: { 'clean/execute': { polls: 0 } } });
  const plan = post('supplement/plan', { dataset_id: 'ds_raw_x' }).body;
  assert.deepEqual(plan.tables.map((t) => [t.template_id, t.join_level, t.skipped_reason !== null]), [
    ['nhanes.dr1tot', 'unit', false],
    ['nhanes.rxq_rx', 'unit', false],
    ['nhanes.paxmin', null, true],
  ]);
  const ticket = post('clean/execute', {
    dataset_id: 'ds_raw_x',
    rules: [],
    supplement: { tables: ['nhanes.rxq_rx', 'nhanes.paxmin'], join: 'auto' },
  });
  const { result } = await finish(ticket.body.job_id);
  assert.match(result.supplemented_dataset_id, /^ds_supplemented_/);
  assert.equal(result.input_dataset_id, result.supplemented_dataset_id);
  assert.equal(result.supplement.n_added, 5);
  assert.deepEqual(result.supplement.tables.map((t) => [t.template_id, t.added_columns.length, t.skipped_reason]), [
    ['nhanes.rxq_rx', 5, null],
    ['nhanes.paxmin', 0, '找不到与主表共有的连接键（需要 seqn）'],
  ]);
  assert.deepEqual(result.supplement.excluded_leakage.map((e) => e.column), ['rx__rxd_chd_med_mean', 'rx__rxd_chd_med_last']);
  assert.equal(project().datasets.filter((d) => d.kind === 'supplemented').length, 1);
});

test('tests script answers, failures, the tables found and null rule ids', async () => {
  const scripted = engine({
    ops: {
      'clean/detect': { reply: { status: 500, body: { detail: { code: 'detector_crashed', message: '检测器异常' } } } },
      'clean/execute': { polls: 0, error: { code: 'disk_full', message: '磁盘已满' } },
    },
    cleaning: { supplementAvailable: [], rules: [], acceptNullRule: true },
  });
  assert.equal(scripted.post('clean/detect', { dataset_id: 'd' }).status, 500);
  const plan = scripted.post('supplement/plan', { dataset_id: 'd' }).body;
  assert.deepEqual([plan.available, plan.tables], [false, []]);
  const ticket = scripted.post('clean/execute', { dataset_id: 'd', rules: [{ rule_id: null, action: 'none' }] });
  const job = await scripted.finish(ticket.body.job_id);
  assert.deepEqual([job.status, job.error.code], ['failed', 'disk_full']);
});

// The rule lines of the cleaning agent's prompt, as the card writes them.
const ruleLines = (rules) =>
  rules.map((r) => `- ${r.rule_id}：action=${r.action}；columns=${r.columns.join('、') || '-'}；params={}；影响 ${r.affected_rows_est} 行（1.0%）；risk=${r.risk}；默认${r.default_on ? '启用' : '关闭'}；理由：${r.rationale}`);

test('the development cleaning agent adjusts the rules it is shown, in its JSON shape', () => {
  const asked = ['数据集：nhanes · 5120 行 · 10 列', '', '检测器规则：', ...ruleLines(DEFAULT_RULES), '', '上游已知转换：无'].join('\n');
  const reply = JSON.parse(agentReply('cleaning_proposer', { messages: [{ role: 'system', content: '系统' }, { role: 'user', content: asked }] }));
  assert.deepEqual(reply.adjustments.map((a) => [a.rule_id, a.enabled]), [
    ['CL05', true], ['CL02', true], ['CL03', true], ['CL08', true], ['CL07', false],
  ]);
  assert.deepEqual(reply.adjustments.find((a) => a.rule_id === 'CL08').params, { upper_q: 0.99 });
  // The count it advises is what the card then runs: the four it switches on and CL04, on by default, that it leaves alone.
  assert.match(reply.summary_zh, /^共 7 条规则，建议启用 5 条：/);
  assert.ok(reply.summary_zh.length <= 120);
  const none = JSON.parse(agentReply('cleaning_proposer', { messages: [{ role: 'user', content: '检测器规则：' }] }));
  assert.deepEqual(none, { adjustments: [], summary_zh: '检测器没有给出规则，可直接跳过清洗。' });
});
