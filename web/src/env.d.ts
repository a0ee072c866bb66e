/// <reference types="vite/client" />

declare global {
  interface Window {
    /**
     * Boot configuration that the desktop shell defines on the main window
     * before the page loads. Absent when the page runs in a plain browser.
     */
    readonly __TRENQ__?: unknown;
  }
}

export {};
