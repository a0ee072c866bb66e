import { Component, useInsertionEffect, useMemo, type ReactElement, type ReactNode } from "react";
import { CodeBlock } from "./CodeBlock";
import { parseInline, type Inline } from "./inline";
import { parseMarkdown, type Alignment, type Block, type ListItem } from "./parse";
import { installMarkdownStylesheet } from "./style";
import { texToText } from "./tex";

/*
 * The React side of the renderer: blocks and inline nodes become React
 * elements, and every piece of the reply's text becomes a text node. Nothing
 * here writes markup, so no HTML in a reply is ever interpreted.
 */

export interface MarkdownViewProps {
  /** The reply's text. */
  readonly text: string;
}

/** Link attributes: a new browsing context, without referrer or opener. */
const LINK_TARGET = "_blank";
const LINK_REL = "noreferrer noopener";

function inlineNode(node: Inline, key: number): ReactNode {
  switch (node.kind) {
    case "text":
      return node.text;
    case "break":
      return <br key={key} />;
    case "code":
      return (
        <code key={key} className="md-code">
          {node.text}
        </code>
      );
    case "tex":
      return (
        <code key={key} className="md-tex">
          {texToText(node.source)}
        </code>
      );
    case "math":
      return (
        <span key={key} className="md-math">
          {texToText(node.source)}
        </span>
      );
    case "bold":
      return (
        <strong key={key} className="md-b">
          {inlineNodes(node.children)}
        </strong>
      );
    case "italic":
      return (
        <em key={key} className="md-i">
          {inlineNodes(node.children)}
        </em>
      );
    case "link":
      return (
        <a key={key} className="md-a" href={node.href} target={LINK_TARGET} rel={LINK_REL}>
          {inlineNodes(node.children)}
        </a>
      );
  }
}

function inlineNodes(nodes: readonly Inline[]): ReactNode[] {
  return nodes.map(inlineNode);
}

/** The inline content of one block's text, as React nodes. */
export function renderInline(text: string): ReactNode[] {
  return inlineNodes(parseInline(text));
}

function alignStyle(alignment: Alignment | undefined) {
  return { textAlign: alignment ?? "left" } as const;
}

/** Exactly `count` cells: missing ones empty, surplus ones dropped. */
function fitCells(cells: readonly string[], count: number): string[] {
  return Array.from({ length: count }, (_, k) => cells[k] ?? "");
}

function listItemElement(item: ListItem, key: number): ReactNode {
  return (
    <li key={key} className="md-li">
      {renderInline(item.text)}
      {renderBlocks(item.children)}
    </li>
  );
}

function blockElement(block: Block, key: number): ReactNode {
  switch (block.kind) {
    case "heading": {
      const level = Math.min(6, Math.max(1, Math.trunc(block.level) || 1));
      const Tag = `h${level}` as "h1" | "h2" | "h3" | "h4" | "h5" | "h6";
      return (
        <Tag key={key} className="md-h">
          {renderInline(block.text)}
        </Tag>
      );
    }
    case "paragraph":
      return (
        <p key={key} className="md-p">
          {renderInline(block.text)}
        </p>
      );
    case "code":
      return <CodeBlock key={key} lang={block.language} code={block.code} />;
    case "math":
      return (
        <div key={key} className="md-math">
          {texToText(block.source)}
        </div>
      );
    case "rule":
      return <hr key={key} className="md-hr" />;
    case "quote":
      return (
        <blockquote key={key} className="md-quote">
          {renderBlocks(block.blocks)}
        </blockquote>
      );
    case "list":
      return block.ordered ? (
        <ol key={key} className="md-ol" start={block.start}>
          {block.items.map(listItemElement)}
        </ol>
      ) : (
        <ul key={key} className="md-ul">
          {block.items.map(listItemElement)}
        </ul>
      );
    case "table": {
      const columns = block.head.length;
      return (
        <div key={key} className="md-tablewrap">
          <table className="md-table">
            <thead>
              <tr className="md-tr">
                {block.head.map((cell, k) => (
                  <th key={k} className="md-th" style={alignStyle(block.alignments[k])}>
                    {renderInline(cell)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {block.rows.map((row, r) => (
                <tr key={r} className="md-tr">
                  {fitCells(row, columns).map((cell, k) => (
                    <td key={k} className="md-td" style={alignStyle(block.alignments[k])}>
                      {renderInline(cell)}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    }
  }
}

function renderBlocks(blocks: readonly Block[]): ReactNode[] {
  return blocks.map(blockElement);
}

/** The reply as plain text, for when it cannot be rendered. */
function PlainText({ text }: MarkdownViewProps) {
  return (
    <div className="md-root">
      <p className="md-p md-plain">{text}</p>
    </div>
  );
}

interface BoundaryProps {
  readonly text: string;
  readonly children: ReactNode;
}

interface BoundaryState {
  /** The text last rendered, and whether rendering it failed. */
  readonly text: string;
  readonly failed: boolean;
}

/**
 * Keeps a failure in rendering one reply to that reply: it then shows as
 * plain text, and the page goes on. A new text gets a new attempt.
 */
class OneReplyBoundary extends Component<BoundaryProps, BoundaryState> {
  override state: BoundaryState = { text: this.props.text, failed: false };

  static getDerivedStateFromProps(props: BoundaryProps, state: BoundaryState): BoundaryState | null {
    return props.text === state.text ? null : { text: props.text, failed: false };
  }

  static getDerivedStateFromError(): Partial<BoundaryState> {
    return { failed: true };
  }

  override render(): ReactNode {
    return this.state.failed ? <PlainText text={this.props.text} /> : this.props.children;
  }
}

/** A text's formatted content as React elements: the `md-root` container and all it holds. */
export function renderMarkdown(text: string): ReactElement {
  return <div className="md-root">{renderBlocks(parseMarkdown(text))}</div>;
}

/** Renders a reply's text as formatted content. The text is parsed again only when it changes. */
export function MarkdownView({ text }: MarkdownViewProps) {
  const source = typeof text === "string" ? text : "";
  useInsertionEffect(installMarkdownStylesheet, []);
  const content = useMemo(() => {
    try {
      return renderMarkdown(source);
    } catch {
      return <PlainText text={source} />;
    }
  }, [source]);
  return <OneReplyBoundary text={source}>{content}</OneReplyBoundary>;
}
