// Engine jobs: long operations answer {job_id} at once and run for a while;
// GET /local/jobs/{id} shows how far they are, DELETE cancels them.
// A job runs for `runMs`, its progress rising with the time that passed,
// then ends as "succeeded" with its result, or "failed" with its error.
import { randomId } from '../http.mjs';

const FINAL = new Set(['succeeded', 'failed', 'cancelled']);

export function createJobs() {
  const jobs = new Map();

  function settle(job, now = Date.now()) {
    if (FINAL.has(job.status)) return job;
    const elapsed = now - job.createdAt;
    if (elapsed >= job.runMs) {
      job.status = job.error ? 'failed' : 'succeeded';
      // A result made on success, so that what it creates exists only then.
      if (!job.error && typeof job.result === 'function') job.result = job.result();
      job.progress = job.error ? job.progress : 1;
      job.note = '';
    } else {
      job.status = 'running';
      job.progress = Math.floor((elapsed / job.runMs) * 100) / 100;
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

  return {
    // A new job of `kind`; it ends after `runMs` with `result` (a value, or a
    // function that gives it), or fails with `error`.
    create({ kind, runMs = 600, result = {}, error = null, note = '处理中' }) {
      const job = {
        id: randomId('job'),
        kind,
        createdAt: Date.now(),
        runMs: Math.max(0, Number(runMs) || 0),
        result,
        error,
        note,
        status: 'running',
        progress: 0,
      };
      jobs.set(job.id, job);
      return job.id;
    },
    // The job as the page sees it, or null when there is none.
    get(id) {
      const job = jobs.get(id);
      return job ? view(settle(job)) : null;
    },
    // Cancels a job that has not ended; a job that has ended stays as it is.
    cancel(id) {
      const job = jobs.get(id);
      if (!job) return null;
      settle(job);
      if (!FINAL.has(job.status)) {
        job.status = 'cancelled';
        job.note = '';
      }
      return view(job);
    },
  };
}
