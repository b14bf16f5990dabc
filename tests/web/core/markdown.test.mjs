import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import {
  renderLightMarkdown,
  renderMarkdownLite,
  inlineMarkdown,
  renderMarkdownInto,
  appendInlineMarkdown,
} from '../../../web/core/markdown.js';

const { document } = new JSDOM('<!doctype html><body></body>').window;

test('light markdown: one rule per line, in order', () => {
  const cases = [
    ['---', '<hr>'],
    ['  ***  ', '<hr>'],
    ['__', '<p>__</p>'],
    ['### 三判断（写三条）', '<h3>三判断（写三条）</h3>'],
    // a heading of any level shows without its marks
    ['#### 小节', '<h3>小节</h3>'],
    ['## 标题  ', '<h3>标题</h3>'],
    ['# 一级', '<h3>一级</h3>'],
    ['###### 六级', '<h3>六级</h3>'],
    ['##紧贴', '<h3>紧贴</h3>'],
    ['## 标题 ##', '<h3>标题</h3>'],
    ['### 用 C#', '<h3>用 C#</h3>'],
    // a topic tag and seven marks are text
    ['#福袋 话题', '<p>#福袋 话题</p>'],
    ['####### 七级', '<p>####### 七级</p>'],
    ['> 引用', '<blockquote>引用</blockquote>'],
    ['>不是引用', '<p>&gt;不是引用</p>'],
    ['- 要点', '<p>• 要点</p>'],
    ['* 星号行', '<p>* 星号行</p>'],
    ['1. 第一', '<p>• 第一</p>'],
    ['12、第十二', '<p>• 第十二</p>'],
    ['3.5万曝光偏低', '<p>3.5万曝光偏低</p>'],
    ['a\n\n   \r\nb\r\n', '<p>a</p><p>b</p>'],
    ['#### 小节\r- 要点\r\r1. 第一\r', '<h3>小节</h3><p>• 要点</p><p>• 第一</p>'],
    ['', ''],
  ];
  for (const [input, html] of cases) assert.equal(renderLightMarkdown(input), html, JSON.stringify(input));
  assert.equal(renderLightMarkdown(null), '');
  assert.equal(renderMarkdownLite, renderLightMarkdown);
});

test('light markdown: bold and code nest properly, quotes and ampersands are escaped', () => {
  assert.equal(inlineMarkdown('**a** 与 `b`'), '<strong>a</strong> 与 <code>b</code>');
  assert.equal(inlineMarkdown('***x***'), '*<strong>x</strong>*');
  assert.equal(inlineMarkdown('**重点 `代码` 完**'), '<strong>重点 <code>代码</code> 完</strong>');
  assert.equal(inlineMarkdown('`x**`y**'), '`x<strong>`y</strong>');
  assert.equal(inlineMarkdown('****'), '****');
  assert.equal(inlineMarkdown('a & "b" <c>'), 'a &amp; &quot;b&quot; &lt;c&gt;');
});

const HOSTILE = [
  '### <img src=x onerror="alert(1)">',
  '**<script>alert(2)</script>**',
  '[点我](javascript:alert(3)) <a href="javascript:alert(4)">链接</a>',
  '`<iframe srcdoc="x">`',
].join('\n');

test('light markdown: markup and links in the text stay text, in both forms', () => {
  const host = document.createElement('div');
  host.innerHTML = renderLightMarkdown(HOSTILE);
  const built = renderMarkdownInto(document.createElement('div'), HOSTILE);
  for (const root of [host, built]) {
    assert.equal(root.querySelector('img, script, a, iframe'), null);
    assert.deepEqual([...root.children].map((n) => n.tagName), ['H3', 'P', 'P', 'P']);
    assert.match(root.textContent, /<img src=x onerror="alert\(1\)">/);
    assert.match(root.textContent, /<a href="javascript:alert\(4\)">链接<\/a>/);
    assert.equal(root.querySelector('strong').textContent, '<script>alert(2)</script>');
    assert.equal(root.querySelector('code').textContent, '<iframe srcdoc="x">');
  }
});

test('light markdown: the node form matches the HTML form and replaces old content', () => {
  const text = '### 标题\n> 引用 **粗**\n---\n1. `码` 和 **粗 `码`**\n普通 & 行';
  const target = document.createElement('div');
  target.textContent = '旧内容';
  renderMarkdownInto(target, text);
  assert.equal(target.innerHTML, renderLightMarkdown(text));
  // lines ended by "\r" alone, drawn whole or as a growing text
  const lone = '# 标题\r> 引用\r- 要点';
  assert.equal(renderMarkdownInto(document.createElement('div'), lone).innerHTML, '<h3>标题</h3><blockquote>引用</blockquote><p>• 要点</p>');
  const grown = document.createElement('div');
  renderMarkdownInto(grown, '# 标题\r');
  renderMarkdownInto(grown, lone);
  assert.equal(grown.innerHTML, renderLightMarkdown(lone));
  const line = appendInlineMarkdown(document.createElement('span'), '**a** `b`');
  assert.equal(line.innerHTML, inlineMarkdown('**a** `b`'));
});
