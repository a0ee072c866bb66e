import { useState } from "react";
import { reloadNotices } from "./reloadNotice";
import { pageStorageNotices, type StorageNotice } from "./storageNotice";

/**
 * Banners at the top of the window about a page that was loaded again after
 * its process ended, and about page storage; each closes on its button.
 */
export function StorageNotices({ notices }: { notices?: StorageNotice[] }) {
  // Read once: later renders keep what the user has not closed yet.
  const [shown, setShown] = useState(() => notices ?? [...reloadNotices(), ...pageStorageNotices()]);
  if (shown.length === 0) return null;
  return (
    <div className="storage-notices">
      {shown.map((notice) => (
        <div key={notice.key} className={`storage-notice ${notice.tone}`} role="alert">
          <span>{notice.text}</span>
          <button
            type="button"
            className="btn"
            onClick={() => setShown((list) => list.filter((other) => other.key !== notice.key))}
          >
            知道了
          </button>
        </div>
      ))}
    </div>
  );
}
