/** Product name shown in title bars and used as the document title. */
export const PRODUCT_NAME = "Corvanta";

/** Application version used when the desktop shell hands in none. */
export const APP_VERSION = "0.1.0";
