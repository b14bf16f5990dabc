// The files the knowledge import benches read: the ones that once froze the window (a 549-byte
// .docx whose body is one paragraph and 400,000 "<", an 8 MiB one-line .txt, a .docx whose body
// holds 60 MB).
import { docxOfXml } from '../../tests/web/lib/docx_container.mjs';

const para = '<w:p><w:r><w:t>防泼水面料，通勤徒步都合适，价格说直播间专属价</w:t></w:r></w:p>';

export function knowledgeFiles() {
  return {
    'lt.docx': docxOfXml('<w:p>x</w:p>' + '<'.repeat(400000)),
    'line.txt': Buffer.concat([Buffer.from('卖点'), Buffer.alloc(8 * 1024 * 1024 - 6, 0x61)]),
    'big-body.docx': docxOfXml(`<w:document><w:body>${para.repeat(Math.ceil((60 * 1024 * 1024) / Buffer.byteLength(para)))}</w:body></w:document>`),
  };
}
