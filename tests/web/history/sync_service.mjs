// An in-memory service /sync document for the history tests: GET answers a copy of the stored
// document, PUT stores a copy of the payload as it was sent. `failNext` makes the next GET or PUT fail with the
// service's failure text; `holdPuts` keeps every PUT waiting until release() is called.
export function syncService(doc = {}) {
  const svc = {
    doc: structuredClone(doc),
    log: [],
    fail: { get: false, put: false },
    held: [],
    holdPuts: false,
    release() {
      for (const go of svc.held.splice(0)) go();
    },
    handlers: {
      api_get_sync: ({ token }) => {
        if (!token) throw '未登录，无法同步历史';
        svc.log.push('GET');
        if (svc.fail.get) throw '网络请求失败: connection refused';
        return structuredClone(svc.doc);
      },
      api_put_sync: async ({ token, payload }) => {
        if (!token) throw '未登录，无法同步历史';
        svc.log.push('PUT');
        // the bridge sends the payload as it stands at the call, not as it is when the reply comes
        const sent = structuredClone(payload);
        if (svc.holdPuts) await new Promise((go) => svc.held.push(go));
        if (svc.fail.put) throw '写入同步失败 (HTTP 503 Service Unavailable): busy';
        svc.doc = sent;
        svc.log.push('PUT done');
        return { ok: true };
      },
    },
  };
  return svc;
}
