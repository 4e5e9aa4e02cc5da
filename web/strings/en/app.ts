export const app = {
  name: "Quillmere POS",
  tagline: "A checkout that keeps selling when the Internet is down",
};
