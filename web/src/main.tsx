// Order matters: tokens first, reduced motion last. The build joins these
// into the page's stylesheet; the sheets of the screens behind the sign-in
// come with those screens (SignedInScreens.tsx), after these.
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/frame.css";
import "./styles/controls.css";
import "./styles/notices.css";
import "./styles/account.css";
import "./styles/motion.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import { PRODUCT_NAME } from "./runtime/config";
import { showCutTextsWhole } from "./widgets/cutText";

document.title = PRODUCT_NAME;
showCutTextsWhole();

const container = document.getElementById("root");
if (container !== null) {
  createRoot(container).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
