// Registers the report view's readers with the shell's feature hooks.
import { provide } from '../app/features.js';
import { detectSessionMeta } from '../core/session_meta.js';
import { renderLightMarkdown, renderMarkdownLite } from '../core/markdown.js';

provide({ detectSessionMeta, renderLightMarkdown, renderMarkdownLite });
