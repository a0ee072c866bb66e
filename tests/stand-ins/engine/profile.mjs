// How the stand-in engine profiles a table it imports: each column's type,
// missing and distinct values and suggested role, and the marks of the values
// the cleaning detector then acts on (./cleaning.mjs):
//   sentinel_hits  questionnaire codes for a refusal (7) or a "don't know" (9)
//                  among a column's answers, [{code, label, n_rows}]
//   range_flags    what lies beyond a column's plausible values: lt_min and
//                  gt_max (bounds known by column name), zero_weight (a
//                  survey weight of 0), negative_values
//   range_hits     the rows behind each range flag, {flag: n_rows}

const ROLE_BY_NAME = [
  [/^seqn$|_id$/, 'id'],
  [/^wt/, 'weight'],
  [/psu$/, 'psu'],
  [/stra(ta)?$/, 'strata'],
];

// A text column with no more distinct values than this is read as categories.
const CATEGORY_LIMIT = 20;

// The codes questionnaires keep for answers that are none, by what they mean.
export const SENTINEL_CODES = { 7: 'refused', 9: 'dont_know' };

// The values a measure can take, by column name: beyond them a value is an error.
export const PLAUSIBLE_RANGES = { bmi: [12, 80] };

const isNumber = (value) => value !== '' && Number.isFinite(Number(value));

// The sentinel codes among the answers of a column of few distinct values,
// when its other answers are labels or smaller codes (not a scale that runs
// through 7 and 9).
function sentinelHits(present, unique) {
  if (unique > CATEGORY_LIMIT) return [];
  const codes = Object.keys(SENTINEL_CODES);
  const answers = present.filter((value) => !codes.includes(value));
  if (answers.some((value) => isNumber(value) && Number(value) >= Math.min(...codes.map(Number)))) return [];
  return codes
    .map((code) => ({ code: Number(code), label: SENTINEL_CODES[code], n_rows: present.filter((value) => value === code).length }))
    .filter((hit) => hit.n_rows > 0);
}

// The rows of a numeric column beyond its plausible values, by flag.
function rangeHits(name, numbers, role) {
  const [min, max] = PLAUSIBLE_RANGES[name] ?? [-Infinity, Infinity];
  const counts = {
    lt_min: numbers.filter((n) => n < min).length,
    gt_max: numbers.filter((n) => n > max).length,
    zero_weight: role === 'weight' ? numbers.filter((n) => n === 0).length : 0,
    negative_values: numbers.filter((n) => n < 0).length,
  };
  return Object.fromEntries(Object.entries(counts).filter(([, n]) => n > 0));
}

function profileColumn(name, values) {
  const present = values.filter((v) => v !== '');
  const numeric = present.length > 0 && present.every(isNumber);
  const integer = numeric && present.every((v) => /^-?\d+$/.test(v));
  const unique = new Set(present).size;
  const binary = integer && unique <= 2 && present.every((v) => v === '0' || v === '1');
  const role = binary ? 'target' : (ROLE_BY_NAME.find(([pattern]) => pattern.test(name))?.[1] ?? null);
  const hits = numeric ? rangeHits(name, present.map(Number), role) : {};
  return {
    name,
    dtype: integer ? 'int64' : numeric ? 'float64' : unique <= CATEGORY_LIMIT ? 'category' : 'text',
    n_missing: values.length - present.length,
    n_unique: unique,
    is_target_candidate: binary,
    role: null,
    role_suggestion: role,
    sentinel_hits: sentinelHits(present, unique),
    range_flags: Object.keys(hits),
    range_hits: hits,
  };
}

/** The profile of a CSV table: its size, its columns and the rows that miss no value. */
export function profileCsv(text) {
  const [header, ...lines] = text.trim().split('\n');
  const names = header.split(',');
  const rows = lines.map((line) => line.split(','));
  return {
    n_rows: rows.length,
    n_cols: names.length,
    columns: names.map((name, i) => profileColumn(name, rows.map((row) => row[i] ?? ''))),
    n_complete_rows: rows.filter((row) => names.every((_, i) => (row[i] ?? '') !== '')).length,
  };
}
