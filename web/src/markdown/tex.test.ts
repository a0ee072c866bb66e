import { describe, expect, it } from "vitest";
import { TEX_SYMBOLS, texToText } from "./tex";

describe("texToText", () => {
  it.each([
    ["\\frac{a+b}{2}", "(a+b)/2"],
    ["x^{2}", "x²"],
    ["\\alpha_{i}", "αᵢ"],
    ["\\iota", "iota"],
    ["\\frac{1}{n}", "1/n"],
    ["\\dfrac{x - 1}{y}", "(x - 1)/y"],
    ["\\frac{\\frac{1}{2}}{3}", "(1/2)/3"],
    ["\\sqrt{x}", "√(x)"],
    ["\\sqrt{\\frac{a}{b}}", "√(a/b)"],
    ["\\text{mean} = \\mu", "mean = μ"],
    ["\\mathbb{R}^{n}", "Rⁿ"],
    ["\\hat{\\beta}_{1}", "β₁"],
    ["x_{i+1}", "x₍ᵢ₊₁₎"],
    ["x^{2}y", "x²y"],
    ["(X^T X)^{-1}", "(Xᵀ X)⁻¹"],
    ["x^{-a}", "x^(-a)"],
    ["x^{1-a}", "x^(1-a)"],
    ["e^{-x^2}", "e^(-x²)"],
    ["x_{max}", "xₘₐₓ"],
    ["y_{ab}", "y_ab"],
    ["X^T", "Xᵀ"],
    ["\\sum_{i=1}^{n} x_i", "∑₍ᵢ₌₁₎ⁿ xᵢ"],
    ["a \\times b \\cdot c \\leq d \\neq e", "a × b · c ≤ d ≠ e"],
    ["\\infty \\to \\pm \\approx", "∞ → ± ≈"],
    ["\\left( a \\right)", "( a )"],
    ["\\left. f \\right|", "f |"],
    ["a\\,b\\;c\\quad d", "a b c  d"],
    ["50\\% \\$ \\#", "50% $ #"],
    ["\\{ x \\}", "{ x }"],
    ["\\text{max\\_iter}", "max_iter"],
    ["a \\& b", "a & b"],
    ["\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}", "a  b\nc  d"],
    ["\\begin{array}{cc} 1 & 2 \\end{array}", "1  2"],
    ["\\sin x + \\log y", "sin x + log y"],
    ["\\constructor \\toString", "constructor toString"],
    ["  \\alpha  ", "α"],
    ["", ""],
  ])("turns %j into %j", (source, expected) => {
    expect(texToText(source)).toBe(expected);
  });

  it("knows 83 commands, each as one character", () => {
    expect(TEX_SYMBOLS.size).toBe(83);
    for (const symbol of TEX_SYMBOLS.values()) expect([...symbol]).toHaveLength(1);
  });

  it.each([
    ["unclosed braces", "\\frac{".repeat(50_000)],
    ["blank runs around ampersands", `${" ".repeat(100_000)}x&${" ".repeat(100_000)}`],
    ["unclosed script groups", "_(".repeat(100_000)],
    ["long commands", `\\${"a".repeat(200_000)}`],
    ["nested braces", `${"{".repeat(50_000)}x${"}".repeat(50_000)}`],
  ])("turns %s into text in one pass", (_name, source) => {
    expect(typeof texToText(source)).toBe("string");
  });
});
