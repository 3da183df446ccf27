// An answer's text as Markdown: GitHub-flavoured (tables, task lists, strikethrough, autolinks) and
// nothing more. Raw HTML stays text, and react-markdown's URL filter empties a link to any scheme
// but the safe ones; a click on a link opens web addresses through the shell's new-window rule and
// does nothing for anything else.
import type { ComponentProps, MouseEvent } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { isWebAddress } from "../terminal/web_links";

const REMARK_PLUGINS = [remarkGfm];

function keepWebLinksOnly(event: MouseEvent<HTMLAnchorElement>) {
  if (!isWebAddress(event.currentTarget.getAttribute("href") ?? "")) event.preventDefault();
}

const COMPONENTS: Components = {
  pre: ({ node: _node, ...props }: ComponentProps<"pre"> & { node?: unknown }) => <pre {...props} className="ai-md-pre" />,
  code: ({ node: _node, className, ...props }: ComponentProps<"code"> & { node?: unknown }) => (
    <code {...props} className={className?.startsWith("language-") ? className : "ai-md-inline-code"} />
  ),
  a: ({ node: _node, ...props }: ComponentProps<"a"> & { node?: unknown }) => (
    <a {...props} className="ai-md-link" target="_blank" rel="noreferrer noopener" onClick={keepWebLinksOnly} />
  ),
};

export function AnswerMarkdown({ text }: { text: string }) {
  return (
    <div className="ai-markdown">
      <Markdown remarkPlugins={REMARK_PLUGINS} components={COMPONENTS}>
        {text}
      </Markdown>
    </div>
  );
}
