// Answers as Markdown: GitHub tables render, raw HTML stays text, a script link keeps no target, and
// code keeps its language class or is marked inline.
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { AnswerMarkdown } from "./answer_markdown";

const render = (text: string) => renderToStaticMarkup(createElement(AnswerMarkdown, { text }));

describe("answer markdown", () => {
  it("renders a table and leaves an HTML tag as text", () => {
    const html = render("| a | b |\n|---|---|\n| 1 | 2 |\n\n<img src=x onerror=alert(1)>");
    expect(html).toContain("<table>");
    expect(html).toContain("<td>2</td>");
    expect(html).not.toContain("<img");
    expect(html).toContain("&lt;img src=x onerror=alert(1)&gt;");
  });

  it("links open in a new window, and a javascript: link has no address", () => {
    const html = render("[x](javascript:alert(1)) and [docs](https://example.com/a)");
    expect(html).not.toContain("javascript");
    expect(html).toContain('<a href="" class="ai-md-link" target="_blank" rel="noreferrer noopener">x</a>');
    expect(html).toContain('<a href="https://example.com/a" class="ai-md-link" target="_blank" rel="noreferrer noopener">docs</a>');
  });

  it("a fenced block keeps its language; other code is inline code", () => {
    const html = render("Run `ls` or:\n\n```bash\nls -la\n```\n\n```\nplain\n```");
    expect(html).toContain('<code class="ai-md-inline-code">ls</code>');
    expect(html).toContain('<pre class="ai-md-pre"><code class="language-bash">ls -la\n</code></pre>');
    expect(html).toContain('<pre class="ai-md-pre"><code class="ai-md-inline-code">plain\n</code></pre>');
  });
});
