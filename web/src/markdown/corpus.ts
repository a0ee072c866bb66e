/**
 * Texts for exercising the renderer: hostile inputs (markup and script
 * payloads, deep nesting, very long runs) for the safety tests, and a
 * realistic reply of any size for the benchmark. Not used by the page.
 */

export type NamedText = readonly [name: string, text: string];

/** Markup, script and address payloads that must all show as text or plain links. */
export const INJECTIONS: readonly NamedText[] = [
  ["script tag", "<script>alert(1)</script>"],
  ["image with handler", "<img src=x onerror=alert(1)>"],
  ["svg with handler", "<svg/onload=alert(1)>"],
  ["frame", '<iframe src="javascript:alert(1)"></iframe>'],
  ["anchor tag", '<a href="javascript:alert(1)">x</a>'],
  ["style tag in a heading", "# <style>body{display:none}</style>"],
  ["frame in a quote", "> <iframe srcdoc='<script>alert(1)</script>'>"],
  ["object in a list", "- <object data=x></object>\n- <embed src=x>"],
  ["tag in inline code", "`<embed src=x>` and **<script>**"],
  ["tags in a table", "| <b>x</b> | y |\n|--|--|\n| <script>alert(1)</script> | [a](javascript:x) |"],
  ["script in a code block", "```html\n<script>alert(1)</script>\n```"],
  ["tag in an inline formula", "\\(<img src=x onerror=alert(1)>\\)"],
  ["href command in a formula", "$$\\href{javascript:alert(1)}{x}$$"],
  ["javascript link", "[click](javascript:alert(1))"],
  ["javascript link in mixed case", "[click](JaVaScRiPt:alert`1`)"],
  ["javascript link with blanks", "[c](  javascript:alert`1`  )"],
  ["javascript link with a tab", "[c](java\tscript:alert`1`)"],
  ["vbscript link", "[c](vbscript:msgbox)"],
  ["data link", "[c](data:text/html,<script>alert`1`</script>)"],
  ["base64 data link", "[c](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)"],
  ["relative link", "[c](/local/a) [d](../x) [e](//evil.example/x)"],
  ["quote breaking out of an address", '[c](https://ok.example" onclick="alert`1`)'],
  ["handler after a title", '[c](https://ok.example "t" onmouseover=alert`1`)'],
  ["markup after a bare address", 'https://a.example/"><script>alert(1)</script>'],
  ["escaped markup", "&lt;script&gt;alert(1)&lt;/script&gt; &#106;avascript:alert(1)"],
  ["image syntax", "![x](https://x.example/a.png) [![i](https://x/a.png)](https://x.example)"],
  ["comment and character data", "<!-- hidden --> <![CDATA[x]]> <?php echo 1 ?>"],
  ["control and direction characters", "a\u0000b\u202eevil\ufeff\u2028c [x](https://a.example/\u0000)"],
  ["encoded quote in an address", "[x](https://a.example/%22onmouseover%3Dalert(1)) https://a.example/%3Cscript%3E"],
  ["private-use characters in a formula", "\\(\uE000\uE001\uE002\uE003 x\\)"],
];

/** Nesting and long runs that must render as text in linear time. */
export function stressInputs(): NamedText[] {
  const lines = (count: number, line: (k: number) => string) => Array.from({ length: count }, (_, k) => line(k)).join("\n");
  return [
    ["5,000 nested quotes on one line", `${">".repeat(5000)} deep`],
    ["5,000 nested quotes with blanks", `${"> ".repeat(5000)}deep`],
    ["2,000 lines of 50 quote marks", lines(2000, () => `${">".repeat(50)} x`)],
    ["2,000 list levels", lines(2000, (k) => `${"  ".repeat(k)}- level ${k}`)],
    ["2,000 alternating list levels", lines(2000, (k) => `${"  ".repeat(k)}${k % 2 === 0 ? "-" : "1."} x`)],
    ["quotes and lists on one line", `${"> - ".repeat(5000)}x`],
    ["10,000 nested emphasis marks", `${"*_".repeat(10_000)}x${"_*".repeat(10_000)}`],
    ["10,000 nested link brackets", `${"[".repeat(10_000)}x${"](https://a.example)".repeat(10_000)}`],
    ["100,000 asterisks", "*".repeat(100_000)],
    ["100,000 underscores", "_".repeat(100_000)],
    ["100,000 backticks", "`".repeat(100_000)],
    ["100,000 tildes", "~".repeat(100_000)],
    ["100,000 backslashes", "\\".repeat(100_000)],
    ["100,000 dollars", "$".repeat(100_000)],
    ["100,000 hashes", "#".repeat(100_000)],
    ["100,000 pipes", "|".repeat(100_000)],
    ["100,000 dashes", "-".repeat(100_000)],
    ["100,000 angle brackets", "<".repeat(100_000)],
    ["alternating stars and words", "*a".repeat(50_000)],
    ["bold openers", "**a ".repeat(25_000)],
    ["unclosed links", "[a](".repeat(25_000)],
    ["empty links", "[](".repeat(30_000)],
    ["link texts with code", "[`a`](https://a.example)".repeat(10_000)],
    ["repeated schemes", "http://".repeat(20_000)],
    ["one word of a million letters", "a".repeat(1_000_000)],
    ["an unclosed fence", `\`\`\`\n${lines(100_000, () => "x")}`],
    ["an unclosed display formula", `$$\n${"\\frac{".repeat(50_000)}`],
    ["an unclosed bracket formula", `\\[${"x_".repeat(100_000)}`],
    ["unclosed inline formulas", "\\(".repeat(50_000)],
    ["script groups in a formula", `\\(${"_(".repeat(50_000)}\\)`],
    ["blanks around ampersands in a formula", `$$${" ".repeat(100_000)}&${" ".repeat(100_000)}$$`],
    ["2,000 table columns", `${"|a".repeat(2000)}|\n${"|--".repeat(2000)}|\n${"|1".repeat(3000)}|`],
    ["10,000 table rows", `|a|b|\n|--|--|\n${lines(10_000, (k) => `|${k}|x|`)}`],
    ["10,000 list items", lines(10_000, (k) => `${k + 1}. item`)],
    ["a million blank lines", "\n".repeat(1_000_000)],
    ["a million carriage returns", "\r".repeat(1_000_000)],
  ];
}

const SAMPLE_PARTS: readonly string[] = [
  "## 分析思路\n\n根据您的研究问题，我们先对 **样本量** 与 *缺失值* 做检查，再选择 `glm` 模型。变量 snake_case_name 保持原样，详见 https://docs.example.org/guide。\n",
  "### 模型设定\n\n回归方程为 \\(y_i = \\beta_0 + \\beta_1 x_i + \\varepsilon_i\\)，其中误差项满足 \\(\\varepsilon_i \\sim N(0, \\sigma^2)\\)。\n\n$$\n\\hat{\\beta} = (X^T X)^{-1} X^T y\n$$\n",
  "1. 读取数据并检查列类型；\n2. 处理缺失值：\n   - 连续变量用中位数填补；\n   - 分类变量用众数填补；\n3. 拟合模型并报告 **95%** 置信区间。\n",
  "| 变量 | 均值 | 标准差 | 说明 |\n|:--|--:|--:|:-:|\n| age | 45.2 | 12.1 | 年龄（岁） |\n| bmi | 24.8 | 3.9 | 体质指数 |\n| sbp | 131.5 | 17.2 | 收缩压 |\n",
  "```python\nimport pandas as pd\n\ndf = pd.read_csv(\"data.csv\")\nprint(df.describe())\n```\n",
  "> 注意：结果仅供参考，请结合 [研究设计](https://platform.example.org/help) 解读。\n> 对于 \\(p < 0.05\\) 的结果，需要考虑多重比较。\n",
  "---\n\n最后，效应量 \\(d = \\frac{\\mu_1 - \\mu_2}{\\sigma}\\) 约为 0.42，属于中等效应；若需要更多细节，请告诉我。\n",
];

/** A realistic reply (headings, emphasis, formulas, lists, tables, code, quotes) of at least `bytes` UTF-8 bytes. */
export function sampleReply(bytes: number): string {
  const encoder = new TextEncoder();
  const parts: string[] = [];
  let size = 0;
  for (let k = 0; size < bytes; k++) {
    const part = `${SAMPLE_PARTS[k % SAMPLE_PARTS.length]}\n`;
    parts.push(part);
    size += encoder.encode(part).length;
  }
  return parts.join("");
}
