// What a test can ask of the stand-in engine. The scenario is JSON, read from
// the file named by STANDIN_ENGINE_SCENARIO (a test sets it in the shell's
// environment, which the engine inherits); every field is optional.
//
//   listenAfterMs       start listening only after this delay
//   neverListen         never open the port
//   healthStatuses      statuses for the first health probes, then 200
//                       (e.g. [503, 503]); "hang" in place of a status accepts
//                       the request and never answers
//   healthBody          "endless": the health probe's 200 answer sends its
//                       headers and the start of a body that never ends
//   healthRedirect      once healthStatuses are used up, answer the health
//                       probe with a redirect: true to /local/ready, which
//                       answers 200, or to the address given
//   healthRedirects     a redirect to /local/ready through a chain of this
//                       many redirects
//   exitAfterMs         end after this delay, with exitCode (default 0) or by
//                       exitSignal (e.g. "SIGKILL")
//   ignoreSigterm       keep running on SIGTERM, and once the shell
//                       (TRENQ_PARENT_PID) is gone
//   sigtermExitDelayMs  on SIGTERM, take this long before exiting
//   spawnChild          start a long-lived child process in our process group
//   recordPath          write what we saw here as JSON, replaced atomically on
//                       each change
//
// Knobs of the /local interface (./routes.mjs); a test may also change them
// while the engine runs, with POST /__scenario {field: value, ...}:
//
//   relay               {refuse, lose, holdMs}: refuse answers every AI relay
//                       submission with that status (e.g. 404: no relay);
//                       lose answers every status poll and cancel with 404 (as
//                       after an engine restart); holdMs keeps each relay job
//                       running that long before it calls the platform
//   jobs                {hold, unreadable}: hold keeps every engine job that has
//                       not ended "running" until it is dropped; unreadable
//                       (a list of job ids) answers their status requests
//                       with 500 (./jobs.mjs)
//   projects            {ops: {OP: script}}: what a project operation (OP is
//                       the path after /projects/{pid}/, e.g. "clean/detect")
//                       does: {reply: {status, body}} answers at once instead
//                       of starting a job; otherwise its job reads
//                       "running" to `polls` status requests (default 3, see
//                       ./jobs.mjs), shows note, and then ends with result (a
//                       default per operation) or fails with error {code,
//                       message}; {cleaning: {...}} the cleaning routes'
//                       knobs (./cleaning.mjs); {preparation: {...}} those of
//                       the imputation and description routes
//                       (./preparation.mjs)
//   analysis            the analysis routes' knobs (./analysis.mjs): candidates,
//                       startReply, runsReply, failModels, stepsPerRun
//   delivery            {pull, upload, polls, result}: how package imports go
//                       (./delivery.mjs)
//
// The engine reads TRENQ_PORT and TRENQ_BOOT_TOKEN as the shell sets them, and
// STANDIN_PLATFORM_URL: the API base (".../api") its AI relay sends platform
// requests to, in place of the platform_base the page names, and
// STANDIN_PAGE_ORIGIN: a further page origin it answers as it answers the
// shell's (the browser tests' server, whose pages run as if in the shell).
// It keeps its projects and ended jobs under TRENQ_DATA_ROOT across launches,
// and STANDIN_FRESH=1 starts it with none (./state.mjs).
//
// The record holds: pid, pgid, cwd, stdin (what fd 0 points at), openFds (the
// descriptors open as our script starts, node's own among them, as
// { fd: link target }), env, duplicateEnv (names that occur more than once in
// our raw environment), requests (method, url, headers, body once read, and arrival time in ms
// since the epoch, for each request but the admin ones: the log that
// /__requests shows), childPid, sigterm (true once one arrived) and
// sigtermCount.
import { readFileSync } from 'node:fs';

export function loadScenario(env = process.env) {
  const path = env.STANDIN_ENGINE_SCENARIO;
  if (!path) return {};
  return JSON.parse(readFileSync(path, 'utf8'));
}
