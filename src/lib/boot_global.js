Object.defineProperty(window, '__TRENQ__', { value: Object.freeze(__BOOT_CONFIG__), writable: false, configurable: false, enumerable: true });
