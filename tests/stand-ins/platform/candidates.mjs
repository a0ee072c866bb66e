// The stand-in platform's database catalogue, with a realistic default:
// three open databases and three controlled ones, each with templates.
//
// Scenario (under `research`): `databases` (the catalogue answer),
// `templates` (database id to its templates answer; DEFAULT_TEMPLATES holds
// those of the databases other than NHANES, whose catalogue is
// ./dataset.mjs's, where the templates route is served) and `entitlements`
// (the user's rights before any review; ./authorization.mjs lays the outcome
// of the user's own attestations over them, and an approved one makes its
// database ready in the catalogue too).
import { ok } from '../http.mjs';
import { approvedDatabases } from './authorization.mjs';

const variables = (...ids) => ids.map((variable_id) => ({ variable_id }));

const RESTRICTED = { status: 'restricted', reason: 'database_entitlement_required' };
const CONTROLLED_BLOCKS = ['database_entitlement_required', 'dataset_authorization_required'];

export const DEFAULT_CATALOGUE = {
  databases: [
    {
      database_id: 'nhanes',
      display_name: 'NHANES 2017–2020',
      version: '2017-March 2020 Pre-pandemic',
      availability: { status: 'available', reason: '' },
      entitlement: 'open',
      blocked_reasons: [],
      table_count: 42,
      variables: variables('SEQN', 'RIDAGEYR', 'RIAGENDR', 'BMXWAIST', 'BMXBMI', 'MCQ160C', 'WTMEC2YR', 'SDMVPSU'),
      data_domains: ['人口学', '体格测量', '问卷', '实验室', '膳食'],
    },
    {
      database_id: 'arxiv-metadata',
      display_name: 'arXiv 元数据',
      version: '2025-02 snapshot',
      availability: { status: 'available', reason: '' },
      entitlement: 'open',
      blocked_reasons: [],
      table_count: 3,
      variables: variables('paper_id', 'title', 'categories', 'update_date', 'authors'),
      data_domains: ['文献', '作者', '学科'],
    },
    {
      database_id: 'aging-cohorts',
      display_name: '协调老龄队列（CHARLS / HRS / SHARE）',
      version: 'Harmonized v3',
      availability: { status: 'available', reason: '' },
      entitlement: 'open',
      blocked_reasons: [],
      table_count: 12,
      variables: variables('pid', 'wave', 'age', 'cesd10', 'adl', 'cognition_total'),
      data_domains: ['人口学', '健康', '认知', '经济'],
    },
    {
      database_id: 'mimic-iv',
      display_name: 'MIMIC-IV 3.1',
      version: '3.1',
      availability: RESTRICTED,
      entitlement: 'restricted',
      blocked_reasons: CONTROLLED_BLOCKS,
      table_count: 31,
      variables: variables('subject_id', 'hadm_id', 'stay_id', 'lactate', 'sofa', 'hospital_expire_flag'),
      data_domains: ['住院', '化验', '生命体征', '用药'],
    },
    {
      database_id: 'eicu',
      display_name: 'eICU-CRD 2.0',
      version: '2.0',
      availability: RESTRICTED,
      entitlement: 'restricted',
      blocked_reasons: CONTROLLED_BLOCKS,
      table_count: 31,
      variables: variables('patientunitstayid', 'hospitalid', 'apachescore', 'unitdischargestatus'),
      data_domains: ['ICU', '化验', '多中心'],
    },
    {
      database_id: 'seer',
      display_name: 'SEER 1975–2021',
      version: 'Nov 2023 submission',
      availability: RESTRICTED,
      entitlement: 'restricted',
      blocked_reasons: CONTROLLED_BLOCKS,
      table_count: 9,
      variables: variables('patient_id', 'site_recode', 'stage', 'survival_months', 'vital_status'),
      data_domains: ['肿瘤登记', '分期', '生存'],
    },
  ],
};

const template = (template_id, description, delivery_mode, unit = 'person') => ({
  template_id,
  description,
  unit,
  delivery_mode,
  availability: 'ready',
});

const openTemplates = (database_id, list) => ({
  database_id,
  tier: 'open',
  template_registry_version: '2025.03',
  templates: list,
});

const controlledTemplates = (database_id, list) => ({
  database_id,
  tier: 'controlled',
  requires_authorization: true,
  controlled_rows_delivery_enabled: false,
  controlled_authorization_required: true,
  template_registry_version: '2025.03',
  templates: list,
});

export const DEFAULT_TEMPLATES = {
  'arxiv-metadata': openTemplates('arxiv-metadata', [template('arxiv.papers_by_query', '按查询词与年份聚合论文', 'rows', 'paper')]),
  'aging-cohorts': openTemplates('aging-cohorts', [template('aging.wide_by_wave', '按波次的协调宽表', 'rows')]),
  'mimic-iv': controlledTemplates('mimic-iv', [
    template('mimic_iv.sepsis_cohort', '脓毒症 ICU 首次入住队列', 'template_only', 'admission'),
    template('mimic_iv.lactate_first24h', '入 ICU 24 小时乳酸', 'template_only', 'admission'),
  ]),
  eicu: controlledTemplates('eicu', [template('eicu.apache_by_hospital', '分医院 APACHE 评分', 'template_only', 'admission')]),
  seer: controlledTemplates('seer', [template('seer.survival_by_stage', '分期生存', 'template_only')]),
};

export const DEFAULT_ENTITLEMENTS = {
  database_entitlements: {
    nhanes: 'ready',
    'arxiv-metadata': 'ready',
    'aging-cohorts': 'ready',
    'mimic-iv': 'restricted',
    eicu: 'restricted',
    seer: 'restricted',
  },
  database_permissions: { nhanes: 'L5', 'arxiv-metadata': 'L5', 'aging-cohorts': 'L5', 'mimic-iv': 'L1', eicu: 'L1', seer: 'L1' },
  feature_flags: { controlled_rows_delivery_enabled: false, controlled_authorization_required: true },
};

// The catalogue as the user sees it: a database the user's own attestation
// has been approved for is ready, without the reasons that asked for it.
function databases({ state, scenario }) {
  const answer = scenario.research.databases;
  const approved = new Set(approvedDatabases(state, scenario));
  if (approved.size === 0 || !Array.isArray(answer?.databases)) return ok(answer);
  const listed = answer.databases.map((entry) =>
    approved.has(entry?.database_id)
      ? {
          ...entry,
          availability: { status: 'ready', reason: '' },
          blocked_reasons: (entry.blocked_reasons ?? []).filter((reason) => !CONTROLLED_BLOCKS.includes(reason)),
        }
      : entry,
  );
  return ok({ ...answer, databases: listed });
}

// [method, path, handler, needs a signed-in user]
export const CANDIDATE_ROUTES = [
  ['GET', '/research/databases', databases, true],
];
