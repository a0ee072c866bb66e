// The development dataset both stand-ins tell of: a survey extract much like
// the catalogue's health examination data. The platform delivers it as the
// package's data.csv (and quotes its row count), the engine imports that
// package and then analyses a dataset with these very columns, so every card
// shows the same figures.
//
// Research extracts are often far wider than the ten survey columns:
// STANDIN_EXTRACT_COLUMNS=N (in the environment of both stand-ins, e.g.
// `STANDIN_EXTRACT_COLUMNS=500 make run`) widens the extract to N columns,
// the survey columns followed by generated laboratory measures and
// questionnaire items, many of them with missing values.

export const EXTRACT_ROWS = 5120;

// The participant number of the extract's first row; the rows follow on.
const FIRST_SEQN = 83_732;

// Rows of the full extract that repeat the participant number of the row
// before them, as a warehouse join that fans out now and then delivers: the
// duplicates the cleaning detector finds.
export const DUPLICATE_RECORDS = 6;

// The ten survey columns as the engine profiles them: missing and distinct
// counts are those of `extractCsv(EXTRACT_ROWS)`.
const SURVEY_COLUMNS = [
  { name: 'seqn', dtype: 'int64', n_missing: 0, n_unique: EXTRACT_ROWS - DUPLICATE_RECORDS, is_target_candidate: false, role: 'id' },
  { name: 'age', dtype: 'int64', n_missing: 0, n_unique: 62, is_target_candidate: false, role: 'feature' },
  { name: 'sex', dtype: 'category', n_missing: 0, n_unique: 2, is_target_candidate: false, role: 'feature' },
  { name: 'bmi', dtype: 'float64', n_missing: 41, n_unique: 1874, is_target_candidate: false, role: 'feature' },
  { name: 'waist_cm', dtype: 'float64', n_missing: 87, n_unique: 1032, is_target_candidate: false, role: 'feature' },
  { name: 'smoker', dtype: 'category', n_missing: 12, n_unique: 3, is_target_candidate: false, role: 'feature' },
  { name: 'chd', dtype: 'int64', n_missing: 0, n_unique: 2, is_target_candidate: true, role: 'target' },
  { name: 'wtmec2yr', dtype: 'float64', n_missing: 0, n_unique: 4980, is_target_candidate: false, role: 'weight' },
  { name: 'sdmvpsu', dtype: 'int64', n_missing: 0, n_unique: 2, is_target_candidate: false, role: 'psu' },
  { name: 'sdmvstra', dtype: 'int64', n_missing: 0, n_unique: 15, is_target_candidate: false, role: 'strata' },
];

// The width STANDIN_EXTRACT_COLUMNS asks for: a whole number of at least the
// survey columns, else just those.
function extractWidth(setting = process.env.STANDIN_EXTRACT_COLUMNS) {
  const width = Number(setting);
  return Number.isInteger(width) && width > SURVEY_COLUMNS.length ? width : SURVEY_COLUMNS.length;
}

// True for one of the ten survey columns, which the stand-ins' analyses
// describe one by one; any other column of a dataset is a generated one.
const SURVEY_NAMES = new Set(SURVEY_COLUMNS.map((column) => column.name));
export const isSurveyColumn = (name) => SURVEY_NAMES.has(name);

// A count of the extract at its full size (missing values, rows a rule
// touches, ...) as it comes out for an extract of `rows` rows.
export const atSize = (count, rows) => Math.round((count * rows) / EXTRACT_ROWS);

// `n` distinct numbers from `low` in steps of `step`, written with `digits` decimals.
const steps = (low, step, digits) => (n) => Array.from({ length: n }, (_, k) => (low + k * step).toFixed(digits));
const range = (low, high) => Array.from({ length: high - low + 1 }, (_, k) => low + k);

// How each column's values are made: its distinct values (`values(n)` for a
// measurement, whose count follows the extract's size; `levels` for a fixed
// set, with their shares) and, for measurements, a bell-shaped spread.
const MAKERS = {
  age: { levels: range(19, 80) },
  sex: { levels: ['male', 'female'], shares: [0.486, 0.514] },
  bmi: { values: steps(15.5, 0.017, 2) },
  waist_cm: { values: steps(62, 0.1, 1) },
  smoker: { levels: ['never', 'former', 'current'], shares: [0.57, 0.25, 0.18] },
  chd: { levels: [0, 1], shares: [0.924, 0.076] },
  wtmec2yr: { values: steps(5234.17, 23.41, 2) },
  sdmvpsu: { levels: [1, 2] },
  sdmvstra: { levels: range(134, 148) },
};

// A small seeded generator, so that generated data is the same on every run.
export function seeded(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function shuffle(list, random) {
  for (let i = list.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [list[i], list[j]] = [list[j], list[i]];
  }
  return list;
}

function pickShare(shares, random) {
  let left = random();
  const at = shares.findIndex((share) => (left -= share) < 0);
  return at < 0 ? shares.length - 1 : at;
}

// `count` values of one column: each distinct value at least once (as far as
// `count` allows), the rest drawn by the column's shares or its spread.
function columnValues(maker, distinct, count, random) {
  const pool = maker.levels ?? maker.values(distinct);
  const draw = maker.shares
    ? () => pickShare(maker.shares, random)
    : maker.levels
      ? () => Math.floor(random() * pool.length)
      : () => Math.floor(((random() + random() + random()) / 3) * pool.length);
  const picks = Array.from({ length: count }, (_, i) => (i < pool.length ? i : draw()));
  return shuffle(picks, random).map((i) => pool[i]);
}

// Answer sets of the generated questionnaire items.
const ANSWERS = [
  ['yes', 'no'],
  ['low', 'medium', 'high'],
  ['never', 'sometimes', 'often', 'always'],
  ['poor', 'fair', 'good', 'very good', 'excellent'],
];

// The generated columns after the survey columns, `count` of them, each with
// its profile and its maker: every third one a questionnaire item
// (item_NNN), the others laboratory measures (lab_NNN); about a third of them
// complete, the others missing up to 35 % of their values.
function generatedColumns(count) {
  const random = seeded(5_000_011);
  return Array.from({ length: count }, (_, k) => {
    const number = String(k + 1).padStart(3, '0');
    const rate = random() < 0.35 ? 0 : Math.round(random() * 3500) / 10000;
    const n_missing = Math.round(rate * EXTRACT_ROWS);
    const item = k % 3 === 2;
    const levels = ANSWERS[Math.floor(random() * ANSWERS.length)];
    const maker = item
      ? { levels }
      : { values: steps(Math.round(random() * 900) / 10 + 1, 0.01 + Math.round(random() * 40) / 100, 2) };
    const n_unique = item ? levels.length : 200 + Math.floor(random() * 2800);
    const profile = {
      name: item ? `item_${number}` : `lab_${number}`,
      dtype: item ? 'category' : 'float64',
      n_missing,
      n_unique,
      is_target_candidate: false,
      role: 'feature',
    };
    return { profile, maker };
  });
}

// The extract's columns at `width`, each with its maker: the survey columns,
// then the generated ones (the first of them the same at every width).
function columnsAt(width) {
  const generated = generatedColumns(Math.max(0, width - SURVEY_COLUMNS.length));
  return [
    ...SURVEY_COLUMNS.map((profile) => ({ profile, maker: MAKERS[profile.name] })),
    ...generated,
  ];
}

// The columns of an extract `width` columns wide, as the engine profiles them.
export const extractColumns = (width) => columnsAt(width).map((column) => column.profile);

// The columns of the extract as the stand-ins are run (STANDIN_EXTRACT_COLUMNS).
export const EXTRACT_COLUMNS = extractColumns(extractWidth());

// The columns beyond the survey columns (none at the usual width).
export const GENERATED_COLUMNS = EXTRACT_COLUMNS.slice(SURVEY_COLUMNS.length);

// The participant numbers of an extract of `rows` rows: one after another,
// but for its duplicate records, spread evenly, each repeating the number
// before it.
function participantNumbers(rows) {
  const count = atSize(DUPLICATE_RECORDS, rows);
  const repeats = new Set(Array.from({ length: count }, (_, k) => Math.floor(((k + 0.5) * rows) / count)));
  let next = FIRST_SEQN;
  return Array.from({ length: rows }, (_, i) => (i > 0 && repeats.has(i) ? next - 1 : next++));
}

// The extract as CSV with `rows` rows and `width` columns: at the full size
// its profile is `extractColumns(width)`; other sizes scale the missing and
// distinct counts.
export function extractCsv(rows = EXTRACT_ROWS, width = EXTRACT_COLUMNS.length) {
  const random = seeded(20_240_601);
  const columns = columnsAt(width);
  const cells = columns.map(({ profile: { name, n_missing: missing, n_unique: unique }, maker }) => {
    if (name === 'seqn') return participantNumbers(rows);
    const blanks = Math.min(rows, atSize(missing, rows));
    const present = rows - blanks;
    const values = columnValues(maker, Math.max(1, Math.min(present, atSize(unique, rows))), present, random);
    const blank = new Set(shuffle(range(0, rows - 1), random).slice(0, blanks));
    let next = 0;
    return Array.from({ length: rows }, (_, i) => (blank.has(i) ? '' : values[next++]));
  });
  const lines = [columns.map((column) => column.profile.name).join(',')];
  for (let i = 0; i < rows; i += 1) lines.push(cells.map((column) => column[i]).join(','));
  return `${lines.join('\n')}\n`;
}

// A supplementary table as a package carries it beside its data.csv, `rows`
// rows long: laboratory results (lipids, HbA1c, glucose, creatinine, uric
// acid, CRP), several rows for some participants of the extract, none for
// others, and a few for participants beyond it.
const LABS = [
  ['lbxtc', 190, 60, 0],
  ['lbdhdd', 53, 24, 0],
  ['lbxtr', 120, 110, 0],
  ['lbxgh', 5.7, 1.4, 1],
  ['lbxglu', 104, 40, 1],
  ['lbxscr', 0.9, 0.5, 2],
  ['lbxsua', 5.4, 2.4, 1],
  ['lbxcrp', 3.2, 4, 2],
];

export function supplementaryCsv(rows) {
  const random = seeded(20_240_602);
  const participants = Math.round(EXTRACT_ROWS * 1.05);
  const bell = ([, mean, spread, digits]) => Math.abs(mean + spread * (random() + random() + random() - 1.5)).toFixed(digits);
  const lines = [['seqn', ...LABS.map(([name]) => name)].join(',')];
  for (let i = 0; i < rows; i += 1) lines.push([FIRST_SEQN + Math.floor(random() * participants), ...LABS.map(bell)].join(','));
  return `${lines.join('\n')}\n`;
}
