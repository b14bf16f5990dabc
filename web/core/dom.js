// Finding and building elements, and escaping text for markup.

// The element with this id, or null; every caller skips its work when it is absent.
export function byId(id) {
  return typeof document === 'undefined' ? null : document.getElementById(id);
}

// A new element; the inner HTML is set only when given (callers escape what goes into it).
export function el(tag, className, html) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (html !== undefined && html !== null) node.innerHTML = html;
  return node;
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Text of any value, safe to put into markup and attribute values.
export function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

// The workbenches' variant: the apostrophe stays as it is.
export function escapeMarkup(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"]/g, (c) => HTML_ESCAPES[c]);
}

// Adds a style sheet to the document head once per id.
export function injectStyle(id, css) {
  if (document.getElementById(id)) return;
  const style = document.createElement('style');
  style.id = id;
  style.textContent = css;
  document.head.appendChild(style);
}

// Binds a handler to the element with this id when it exists; returns whether it did.
export function on(id, type, handler) {
  const node = byId(id);
  if (!node) return false;
  node.addEventListener(type, handler);
  return true;
}
