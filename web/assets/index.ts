import logoUrl from "./quillmere-logo.png";
import markUrl from "./quillmere-mark.png";

export { logoUrl, markUrl };
