// What a test can ask of the stand-in engine. The scenario is JSON, read from
// the file named by STANDIN_ENGINE_SCENARIO (a test sets it in the shell's
// environment, which the engine inherits); every field is optional.
//
//   listenAfterMs       start listening only after this delay
//   neverListen         never open the port
//   healthStatuses      statuses for the first health probes, then 200
//                       (e.g. [503, 503]); "hang" in place of a status accepts
//                       the request and never answers
//   healthRedirect      once healthStatuses are used up, answer the health
//                       probe with a redirect to /local/ready, which answers 200
//   exitAfterMs         end after this delay, with exitCode (default 0) or by
//                       exitSignal (e.g. "SIGKILL")
//   ignoreSigterm       keep running on SIGTERM
//   sigtermExitDelayMs  on SIGTERM, take this long before exiting
//   spawnChild          start a long-lived child process in our process group
//   recordPath          write what we saw here as JSON, replaced atomically on
//                       each change
//
// The record holds: pid, pgid, cwd, stdin (what fd 0 points at), openFds (the
// descriptors open as our script starts, node's own among them, as
// { fd: link target }), env, duplicateEnv (names that occur more than once in
// our raw environment), requests (method, url, headers and arrival time in ms
// since the epoch, for each request), childPid, sigterm (true once one
// arrived) and sigtermCount.
import { readFileSync } from 'node:fs';

export function loadScenario(env = process.env) {
  const path = env.STANDIN_ENGINE_SCENARIO;
  if (!path) return {};
  return JSON.parse(readFileSync(path, 'utf8'));
}
