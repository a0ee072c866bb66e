// Order matters: tokens first, the responsive and motion rules last. The
// build joins these into the one stylesheet of the page.
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/frame.css";
import "./styles/chat.css";
import "./styles/cards.css";
import "./styles/dataset.css";
import "./styles/source.css";
import "./styles/controls.css";
import "./styles/notices.css";
import "./styles/delivery.css";
import "./styles/preparation.css";
import "./styles/home.css";
import "./styles/analysis.css";
import "./styles/account.css";
import "./styles/responsive.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import { PRODUCT_NAME } from "./runtime/config";

document.title = PRODUCT_NAME;

const container = document.getElementById("root");
if (container !== null) {
  createRoot(container).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
