import { describe, expect, it } from "vitest";
import { foldSearchText, likePattern, prefixMatchQuery, searchTokens } from "./fold";

describe("foldSearchText", () => {
  it.each([
    ["  Sữa   TƯƠI  Đà Lạt ", "sua tuoi da lat"],
    ["Bánh mì ĐẶC BIỆT", "banh mi dac biet"],
    ["Đường đỏ", "duong do"],
    ["Nước\tmắm\n\nPhú Quốc", "nuoc mam phu quoc"],
    ["   ", ""],
    ["Cà phê hòa tan 3in1", "ca phe hoa tan 3in1"],
  ])("%j folds to %j", (text, folded) => {
    expect(foldSearchText(text)).toBe(folded);
  });

  it("also folds precomposed and decomposed input alike", () => {
    expect(foldSearchText("Tiê\u0301ng Viê\u0323t")).toBe(foldSearchText("Tiếng Việt"));
  });
});

describe("searchTokens", () => {
  it.each([
    ["Nước-ngọt 330ml", ["nuoc", "ngot", "330ml"]],
    ["  ", []],
    ['sữa "tươi" (1L)', ["sua", "tuoi", "1l"]],
    ["xeß1 café", ["xe", "1", "cafe"]],
  ])("%j gives %j", (text, tokens) => {
    expect(searchTokens(text)).toEqual(tokens);
  });
});

describe("query builders", () => {
  it("asks for every token as a word prefix", () => {
    expect(prefixMatchQuery(["sua", "1l"])).toBe('"sua"* AND "1l"*');
  });

  it("keeps a quote inside a token from ending the phrase", () => {
    expect(prefixMatchQuery(['a"b'])).toBe('"a""b"*');
  });

  it.each([
    ["sua", "%sua%"],
    ["50%", "%50\\%%"],
    ["a_b\\c", "%a\\_b\\\\c%"],
  ])("likePattern(%j) is %j", (token, pattern) => {
    expect(likePattern(token)).toBe(pattern);
  });
});
