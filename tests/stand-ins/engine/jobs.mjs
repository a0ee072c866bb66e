// Engine jobs: long operations answer {job_id} at once and run for a while;
// GET /local/jobs/{id} shows how far they are, DELETE cancels them.
// A job moves on with the page's polls, not with the clock, so that a test
// sees the same steps however slow the machine is: its first `polls` status
// requests read "running", its progress rising by one step each, and the
// next one finds it ended, "succeeded" with its result or "failed" with its
// error. The page polls every 1.5 s, so the default of 3 polls keeps a job
// running for a few seconds in a development run.
//
// A job that has ended is kept as the page last saw it, in the Map `ended`
// (which the engine keeps across launches, ./state.mjs); one still running
// lives only in this process, as a real engine's job lives in its worker:
// after a restart its id is unknown.
//
// `settings()` gives the scenario's job knobs (`jobs`, ./scenario.mjs):
// {hold: true} keeps every job that has not ended where it is, "running",
// however often it is polled, until the knob is dropped; {unreadable: [ids]}
// answers every status request for those jobs with 500, as an engine whose
// job store cannot read their records, and the jobs do not move meanwhile.
import { randomId } from '../http.mjs';

const FINAL = new Set(['succeeded', 'failed', 'cancelled']);
export const DEFAULT_POLLS = 3;

export function createJobs({ settings = () => ({}), ended = new Map() } = {}) {
  const running = new Map();

  // One status request: the job takes its next step.
  function step(job) {
    if (FINAL.has(job.status)) return job;
    if (job.polled >= job.polls) {
      job.status = job.error ? 'failed' : 'succeeded';
      // A result made on success, so that what it creates exists only then.
      if (!job.error && typeof job.result === 'function') job.result = job.result();
      job.progress = job.error ? job.progress : 1;
      job.note = '';
    } else {
      job.progress = Math.floor((job.polled / job.polls) * 100) / 100;
      job.polled += 1;
    }
    return job;
  }

  const view = (job) => ({
    job_id: job.id,
    status: job.status,
    progress: job.progress,
    note: job.status === 'running' ? job.note : '',
    result: job.status === 'succeeded' ? job.result : null,
    error: job.status === 'failed' ? job.error : null,
  });

  // The job as the page sees it now; an ended one moves to `ended`.
  function settle(job) {
    const shown = view(job);
    if (FINAL.has(job.status)) {
      running.delete(job.id);
      ended.set(job.id, shown);
    }
    return shown;
  }

  return {
    // A new job of `kind`; it reads "running" to `polls` status requests,
    // then ends with `result` (a value, or a function that gives it), or
    // fails with `error`.
    create({ kind, polls = DEFAULT_POLLS, result = {}, error = null, note = '处理中' }) {
      const job = {
        id: randomId('job'),
        kind,
        polls: Math.max(0, Math.floor(Number(polls) || 0)),
        polled: 0,
        result,
        error,
        note,
        status: 'running',
        progress: 0,
      };
      running.set(job.id, job);
      return job.id;
    },
    // The job as the page sees it after this poll, or null when there is none.
    get(id) {
      const job = running.get(id);
      if (!job) return ended.get(id) ?? null;
      return settings().hold ? view(job) : settle(step(job));
    },
    // Whether the job's status requests answer 500 (`unreadable`).
    unreadable(id) {
      const ids = settings().unreadable;
      return Array.isArray(ids) && ids.includes(id);
    },
    // Cancels a job that has not ended; a job that has ended stays as it is.
    cancel(id) {
      const job = running.get(id);
      if (!job) return ended.get(id) ?? null;
      job.status = 'cancelled';
      job.note = '';
      return settle(job);
    },
  };
}
