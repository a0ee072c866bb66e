// The command bridge of our own pages: invoke(name, args) returns a promise
// of the command's JSON result, rejected with the error text.
(() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.__corvantaBridge;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const invoke = (command, args) =>
    post(JSON.stringify({ command: String(command), args: args === undefined ? {} : args })).then(
      (text) => JSON.parse(text),
      (error) => {
        throw typeof error === 'string' ? error : String(error && error.message !== undefined ? error.message : error);
      },
    );
  Object.defineProperty(window, '__CORVANTA_INTERNALS__', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
