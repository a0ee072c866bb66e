import { useEffect, useState } from "react";
import { TopUpEvents, type TopUpEvent } from "../api/topup";
import { TopUpPaywall } from "./TopUpPaywall";

/** Shows the top-up dialog for the latest balance event until it is dismissed. */
export function TopUpHost() {
  const [event, setEvent] = useState<TopUpEvent | null>(null);

  useEffect(() => TopUpEvents.subscribe(setEvent), []);

  if (event === null) return null;
  return <TopUpPaywall message={event.message} code={event.code} onDismiss={() => setEvent(null)} />;
}
