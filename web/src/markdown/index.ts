export { CodeBlock, copyText, type CodeBlockProps } from "./CodeBlock";
export { MarkdownView, renderInline, renderMarkdown, type MarkdownViewProps } from "./MarkdownView";
export { parseInline, type Inline } from "./inline";
export { parseMarkdown, type Alignment, type Block, type ListItem } from "./parse";
export { MARKDOWN_CSS } from "./style";
export { texToText } from "./tex";
