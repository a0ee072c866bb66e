// The page's alert and confirm boxes become native dialogs.
(() => {
  const bridge = window.__CORVANTA_INTERNALS__;
  if (!bridge) return;
  window.alert = (message) => {
    bridge.invoke('plugin:dialog|message', { message: String(message) }).catch(() => {});
  };
  window.confirm = (message) =>
    bridge.invoke('plugin:dialog|confirm', { message: String(message) }).catch(() => false);
})();
