/// <reference types="vite/client" />

declare global {
  /** The program's version (CMake's project version), put in by the build. */
  const __APP_VERSION__: string;

  interface ImportMetaEnv {
    /** Development builds only: another platform API base than the built-in one. */
    readonly VITE_PLATFORM_API_BASE?: string;
  }

  interface Window {
    /**
     * Boot configuration that the desktop shell defines on the main window
     * before the page loads. Absent when the page runs in a plain browser.
     */
    readonly __TRENQ__?: unknown;
    /** The desktop framework's public script interface; the shell does not inject it. */
    readonly __CORVANTA__?: unknown;
    /** The shell's internal command bridge, {invoke(command, args)}. */
    readonly __CORVANTA_INTERNALS__?: unknown;
    /**
     * Set by the shell on the one load after the page's process ended under
     * it: {reason: "crashed" | "memory"}.
     */
    readonly __CORVANTA_PAGE_RELOADED__?: unknown;
  }
}

export {};
